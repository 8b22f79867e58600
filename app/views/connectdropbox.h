#pragma once

namespace arklet {

class AppModel;

/// Starts a Dropbox sign-in without waiting for it. Nothing keeps or cancels it; the model decides whether
/// to act and shows how it goes in its Dropbox state.
void connectDropboxTask(AppModel &model);

} // namespace arklet
