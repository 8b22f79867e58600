/*
 * Gives every Error a what() text built from its description, and turns any exception, or an
 * exception_ptr, into a sentence for the user.
 */
#include "error.h"

#include <QCoreApplication>

namespace arklet {

const char *Error::what() const noexcept
{
    // The copy is kept in the mutable member so the returned pointer stays valid until the next
    // what() on the same object. If building it throws, a fixed literal is returned, which keeps
    // the function noexcept.
    try {
        m_what = description().toUtf8();
    } catch (...) {
        return "arklet::Error";
    }
    return m_what.constData();
}

QString describeError(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return own->description();
    return QCoreApplication::translate("arklet::Error", "The operation couldn’t be completed.");
}

QString describeCurrentException(std::exception_ptr error)
{
    try {
        // A null pointer skips the rethrow and, like an exception not derived from std::exception,
        // gets the generic sentence.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describeError(e);
    } catch (...) { }
    return QCoreApplication::translate("arklet::Error", "The operation couldn’t be completed.");
}

} // namespace arklet
