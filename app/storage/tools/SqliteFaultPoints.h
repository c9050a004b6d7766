#pragma once

// Makes every write, truncation, sync and deletion of SQLite's files a fault
// point of the file operations (storage::ExclusiveFiles::faultPoint), so that
// the crash harness also kills the driver inside the personal-state store.
void installSqliteFaultPoints();
