#pragma once

namespace updates {

// Where the update cycle stands.
enum class UpdatePhase {
    unconfigured, // no update configuration in this build; nothing can be checked
    idle,         // configured, no cycle running
    checking,
    available,    // an update was found and waits for the user's decision
    downloading,
    extracting,   // the download is being verified and unpacked
    ready,        // ready to install, or its installation was blocked
    preparing,    // the application is stopping its file work before installing
    installing,   // the framework installs; the application will restart
    current,      // no newer version found, or an update was installed
    failed,       // the last operation failed; the message holds why
};

} // namespace updates
