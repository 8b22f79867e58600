#include "appmodel.h"

#include "testenvironment.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace arklet;
using namespace arklet::test;

class AppModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsWithDefaults();
};

void AppModelTest::startsWithDefaults()
{
    TestEnvironment env;
    const auto model = env.makeModel();
    QVERIFY(model->jobs().isEmpty());
    QCOMPARE(model->settings(), BackupSettings());
    QCOMPARE(model->settingsLoadError(), std::nullopt);
    QCOMPARE(model->storageError(), std::nullopt);
    QCOMPARE(model->hasGitHubToken(), false);
    QCOMPARE(model->dropboxState().kind(), DropboxState::Kind::unavailable);
}

QTEST_GUILESS_MAIN(AppModelTest)
#include "appmodeltest.moc"
