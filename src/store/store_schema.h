#pragma once
// The archive's schema, in the batches open_store runs.

namespace qm::schema {

// Connection settings, then meta, fingerprints (without decision), prompts, cursors, runs, run_items
// and the first two temporary tables.
extern const char* const kBatch1;
// Collection targets and windows, receipts, keyword sessions and the temporary active_target.
extern const char* const kBatch2;
// Added last so that rows inserted positionally see it as the fifth column.
extern const char* const kDecisionUpgrade;
// Origins, metadata receipts, withdrawals and their cursors.
extern const char* const kBatch3;

// What each session file was like when the scanner saved its cursor (added after the rest; an
// archive without it simply has every file read again once).
extern const char* const kCursorFiles;
// The count of changes to the tables the scan's full passes read, kept by triggers, and the state
// in which each pass last found nothing to do; runs once, inside one IMMEDIATE transaction.
extern const char* const kPassMarksExist;
extern const char* const kPassMarks;

// An index on prompts by session and fingerprint (added after the rest).
extern const char* const kSessionFingerprintIndexExists;
extern const char* const kSessionFingerprintIndex;

extern const char* const kOriginsMarkerExists;
// Runs inside one IMMEDIATE transaction.
extern const char* const kOriginsBackfill;

// The search index over the prompts' titles and texts and the kept list state (each visible prompt
// with its status, for the scope and time it was worked out for), with the triggers that keep both
// in step with every write. Added once, filled from the rows present, inside one IMMEDIATE transaction.
extern const char* const kListStateExists;
extern const char* const kListState;

}  // namespace qm::schema
