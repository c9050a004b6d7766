#pragma once

namespace images {

// Ends the work of the shared image pipeline and favicon store, those that
// were created, before the process exits: waiting callers get nothing, and
// decodes, thumbnail writes, the thumbnail inventory and downloads end before
// the return, so none of their threads runs into static destruction. The
// services stay valid objects that refuse later work.
void shutDownSharedServices();
// Connects shutDownSharedServices() to the application's aboutToQuit, once
// per application; the shared services call it when they are made, so that
// every program (the app, tests, benchmarks) ends them the same way.
void shutDownSharedServicesAtQuit();

} // namespace images
