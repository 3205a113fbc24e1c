#include "store/store_schema.h"

// A column that is by itself the primary key has no NOT NULL clause; every other column has one.

namespace qm::schema {

const char* const kBatch1 = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA foreign_keys=ON;
PRAGMA cache_size=-4096;
PRAGMA temp_store=FILE;
PRAGMA wal_autocheckpoint=256;
CREATE TABLE IF NOT EXISTS meta(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS fingerprints(
  fingerprint TEXT PRIMARY KEY,
  excluded INTEGER NOT NULL DEFAULT 0,
  upload_state TEXT NOT NULL DEFAULT 'pending',
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS prompts(
  id TEXT PRIMARY KEY,
  fingerprint TEXT NOT NULL REFERENCES fingerprints(fingerprint),
  project TEXT NOT NULL,
  session_id TEXT NOT NULL,
  session_title TEXT NOT NULL,
  timestamp TEXT NOT NULL,
  ts_ms INTEGER NOT NULL,
  content TEXT NOT NULL,
  preview TEXT NOT NULL,
  chars INTEGER NOT NULL,
  source TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS prompts_time ON prompts(ts_ms);
CREATE INDEX IF NOT EXISTS prompts_hash ON prompts(fingerprint, ts_ms, id);
CREATE INDEX IF NOT EXISTS prompts_project_time ON prompts(project, ts_ms);
CREATE INDEX IF NOT EXISTS prompts_session_time ON prompts(session_id, ts_ms);
CREATE TABLE IF NOT EXISTS cursors(
  path TEXT PRIMARY KEY,
  offset INTEGER NOT NULL,
  header_hash TEXT NOT NULL,
  context TEXT NOT NULL,
  visited TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS runs(
  id TEXT PRIMARY KEY,
  started_at TEXT NOT NULL,
  status TEXT NOT NULL,
  count INTEGER NOT NULL,
  message TEXT NOT NULL,
  document_url TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS run_items(
  run_id TEXT NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
  fingerprint TEXT NOT NULL,
  PRIMARY KEY(run_id, fingerprint)
);
CREATE TEMP TABLE IF NOT EXISTS allowed_projects(
  path TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  cutoff_ms INTEGER NOT NULL
);
CREATE TEMP TABLE IF NOT EXISTS allowed_conversations(
  session_id TEXT PRIMARY KEY NOT NULL,
  title TEXT NOT NULL,
  cutoff_ms INTEGER NOT NULL
);
)sql";

const char* const kBatch2 = R"sql(
CREATE TABLE IF NOT EXISTS collection_targets(
  binding TEXT PRIMARY KEY,
  identity TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS collection_windows(
  target TEXT NOT NULL,
  kind TEXT NOT NULL,
  rule_key TEXT NOT NULL,
  hours TEXT NOT NULL,
  cutoff_ms INTEGER NOT NULL,
  PRIMARY KEY(target, kind, rule_key)
);
CREATE TABLE IF NOT EXISTS server_receipts(
  identity TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  id TEXT NOT NULL,
  ack_at TEXT NOT NULL,
  PRIMARY KEY(identity, fingerprint)
);
CREATE TABLE IF NOT EXISTS keyword_sessions(
  session_id TEXT PRIMARY KEY
);
CREATE TEMP TABLE IF NOT EXISTS active_target(
  identity TEXT NOT NULL
);
)sql";

const char* const kDecisionUpgrade = R"sql(
ALTER TABLE fingerprints ADD COLUMN decision TEXT NOT NULL DEFAULT '';
UPDATE fingerprints SET decision='manual_excluded' WHERE excluded=1;
)sql";

const char* const kBatch3 = R"sql(
CREATE TABLE IF NOT EXISTS server_origins(
  identity TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  remote_id TEXT NOT NULL,
  remote_fingerprint TEXT NOT NULL,
  PRIMARY KEY(identity, fingerprint)
);
CREATE TABLE IF NOT EXISTS server_metadata_receipts(
  identity TEXT NOT NULL,
  remote_id TEXT NOT NULL,
  remote_fingerprint TEXT NOT NULL,
  tracking_kind TEXT NOT NULL,
  PRIMARY KEY(identity, remote_id, remote_fingerprint)
);
CREATE TABLE IF NOT EXISTS server_withdrawals(
  identity TEXT NOT NULL,
  id TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  seq INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(identity, id, fingerprint)
);
CREATE INDEX IF NOT EXISTS withdrawals_owner_seq ON server_withdrawals(identity, seq);
CREATE INDEX IF NOT EXISTS withdrawals_owner_fingerprint ON server_withdrawals(identity, fingerprint);
CREATE TABLE IF NOT EXISTS server_withdrawal_cursors(
  identity TEXT PRIMARY KEY,
  after_seq INTEGER NOT NULL
);
)sql";

// A row speaks only for the cursor it was saved with (same path, offset and header hash): a
// cursor written by anything else leaves it unused.
const char* const kCursorFiles = R"sql(
CREATE TABLE IF NOT EXISTS cursor_files(
  path TEXT PRIMARY KEY,
  offset INTEGER NOT NULL,
  header_hash TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  ctime_ns INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  device INTEGER NOT NULL,
  mode INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

const char* const kPassMarksExist = "SELECT count(*)=8 FROM sqlite_master WHERE name IN('archive_changes',"
    "'pass_states','count_prompt_updates','count_prompt_deletes','count_fingerprint_updates',"
    "'count_fingerprint_deletes','count_receipt_updates','count_receipt_deletes')";

// What a full pass of the scan reads changes only by a write to prompts, fingerprints or
// server_receipts. Inserts show in the tables' last rowids (while the last row stands, every row
// stored later has a greater rowid; removing it is counted); every update and every delete adds
// one to the count, whoever makes it. Inserting a receipt gives no pass anything to do. The
// scan's own inserts thus cost no trigger. Replaces the first form, whose triggers counted
// inserts too.
const char* const kPassMarks = R"sql(
DROP TRIGGER IF EXISTS prompts_inserted;
DROP TRIGGER IF EXISTS prompts_updated;
DROP TRIGGER IF EXISTS prompts_deleted;
DROP TRIGGER IF EXISTS fingerprints_inserted;
DROP TRIGGER IF EXISTS fingerprints_updated;
DROP TRIGGER IF EXISTS fingerprints_deleted;
DROP TRIGGER IF EXISTS receipts_inserted;
DROP TRIGGER IF EXISTS receipts_updated;
DROP TRIGGER IF EXISTS receipts_deleted;
DROP TABLE IF EXISTS pass_marks;
DROP TABLE IF EXISTS archive_writes;
CREATE TABLE IF NOT EXISTS archive_changes(
  id INTEGER PRIMARY KEY CHECK(id=1),
  count INTEGER NOT NULL
);
INSERT OR IGNORE INTO archive_changes VALUES(1,0);
CREATE TABLE IF NOT EXISTS pass_states(
  pass TEXT PRIMARY KEY,
  state TEXT NOT NULL,
  inputs TEXT NOT NULL
);
CREATE TRIGGER IF NOT EXISTS count_prompt_updates AFTER UPDATE ON prompts BEGIN UPDATE archive_changes SET count=count+1; END;
CREATE TRIGGER IF NOT EXISTS count_prompt_deletes AFTER DELETE ON prompts BEGIN UPDATE archive_changes SET count=count+1; END;
CREATE TRIGGER IF NOT EXISTS count_fingerprint_updates AFTER UPDATE ON fingerprints BEGIN UPDATE archive_changes SET count=count+1; END;
CREATE TRIGGER IF NOT EXISTS count_fingerprint_deletes AFTER DELETE ON fingerprints BEGIN UPDATE archive_changes SET count=count+1; END;
CREATE TRIGGER IF NOT EXISTS count_receipt_updates AFTER UPDATE ON server_receipts BEGIN UPDATE archive_changes SET count=count+1; END;
CREATE TRIGGER IF NOT EXISTS count_receipt_deletes AFTER DELETE ON server_receipts BEGIN UPDATE archive_changes SET count=count+1; END;
)sql";

const char* const kSessionFingerprintIndexExists =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='index' AND name='prompts_session_fingerprint')";

// The scan's lookup of the same message from the other kind of line names the session and the
// fingerprint: by the session alone it would read every prompt of a long session for each line.
const char* const kSessionFingerprintIndex =
    "CREATE INDEX IF NOT EXISTS prompts_session_fingerprint ON prompts(session_id, fingerprint);";

const char* const kOriginsMarkerExists = "SELECT EXISTS(SELECT 1 FROM meta WHERE key='server_origins_legacy_v1')";

// When one server record was acknowledged under two local fingerprints because the local text was
// rewritten later, both local fingerprints take the one the server holds: the one no prompt has any more.
const char* const kOriginsBackfill = R"sql(
INSERT OR IGNORE INTO server_origins(identity, fingerprint, remote_id, remote_fingerprint)
  SELECT identity, fingerprint, id, fingerprint FROM server_receipts;
UPDATE server_origins SET remote_fingerprint = (
    SELECT r.fingerprint FROM server_receipts AS r
    WHERE r.identity = server_origins.identity AND r.id = server_origins.remote_id
      AND NOT EXISTS(SELECT 1 FROM prompts AS p WHERE p.fingerprint = r.fingerprint))
  WHERE (SELECT count(*) FROM server_receipts AS r
         WHERE r.identity = server_origins.identity AND r.id = server_origins.remote_id) = 2
    AND (SELECT count(*) FROM server_receipts AS r
         WHERE r.identity = server_origins.identity AND r.id = server_origins.remote_id
           AND NOT EXISTS(SELECT 1 FROM prompts AS p WHERE p.fingerprint = r.fingerprint)) = 1;
INSERT OR IGNORE INTO meta(key, value) VALUES('server_origins_legacy_v1', '1');
)sql";

const char* const kListStateExists =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='visible_status_state')";

// prompt_keys gives every prompt the search index knows a small key that never changes (the rowid
// of a table without an INTEGER PRIMARY KEY may be renumbered by VACUUM); the index is keyed by it.
// The index is contentless and keeps no positions: it only narrows the search down to the prompts
// that hold every three-character piece of the text, and the search's own condition decides. Its
// tokenizer stops reading a text at a NUL character, so prompt_search_gaps lists the prompts whose
// title or text holds one: they are always looked at.
//
// New prompts are taken in by the list itself, not by a trigger: a trigger on the scan's inserts
// would cost each of them a statement journal and the indexing. prompt_intake names the last
// prompt taken in (its rowid and id): while that row stands, every prompt stored later has a
// greater rowid.
//
// visible_changes names the fingerprints whose prompts' statuses must be worked out again: a
// prompt's status depends only on its own row, its fingerprint's row, receipts, origins and
// withdrawals reaching that fingerprint or its id, and the other prompts of the fingerprint.
// Writers keep foreign keys on, as open_store sets them, so a fingerprint row comes before its
// prompts and goes after them: inserting or deleting one changes no visible prompt. Prompts are
// only inserted, updated and deleted, never replaced; visible_status rows are only inserted and
// deleted, so that its counts stay right.
const char* const kListState = R"sql(
CREATE TABLE prompt_keys(
  key INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE
);
CREATE VIRTUAL TABLE prompt_search USING fts5(
  session_title, content, content='', tokenize='trigram', detail='none', columnsize=0
);
CREATE TABLE prompt_search_gaps(
  key INTEGER PRIMARY KEY
);
CREATE TABLE prompt_intake(
  last_rowid INTEGER NOT NULL,
  last_id TEXT NOT NULL
);
CREATE TABLE visible_changes(
  fingerprint TEXT PRIMARY KEY
) WITHOUT ROWID;
CREATE TABLE visible_status(
  ts_ms INTEGER NOT NULL,
  id TEXT NOT NULL,
  project TEXT NOT NULL,
  session_id TEXT NOT NULL,
  status TEXT NOT NULL,
  PRIMARY KEY(ts_ms DESC, id)
) WITHOUT ROWID;
CREATE INDEX visible_status_project ON visible_status(project, ts_ms DESC, id);
CREATE INDEX visible_status_session ON visible_status(session_id, ts_ms DESC, id);
CREATE TABLE visible_status_counts(
  kind TEXT NOT NULL,
  key TEXT NOT NULL,
  status TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY(kind, key, status)
) WITHOUT ROWID;
CREATE TABLE visible_status_scope(
  kind TEXT NOT NULL,
  key TEXT NOT NULL,
  cutoff_ms INTEGER NOT NULL,
  PRIMARY KEY(kind, key)
) WITHOUT ROWID;
CREATE INDEX origins_remote_id ON server_origins(identity, remote_id);
CREATE INDEX origins_remote_fingerprint ON server_origins(identity, remote_fingerprint);

CREATE TRIGGER prompts_list_update AFTER UPDATE ON prompts BEGIN
  INSERT INTO prompt_search(prompt_search, rowid, session_title, content)
    SELECT 'delete', key, old.session_title, old.content FROM prompt_keys WHERE id = old.id;
  DELETE FROM prompt_search_gaps WHERE key = (SELECT key FROM prompt_keys WHERE id = old.id);
  UPDATE prompt_keys SET id = new.id WHERE id = old.id;
  INSERT INTO prompt_search(rowid, session_title, content)
    SELECT key, new.session_title, new.content FROM prompt_keys WHERE id = new.id;
  INSERT INTO prompt_search_gaps(key) SELECT key FROM prompt_keys
    WHERE id = new.id AND (instr(new.session_title, char(0)) > 0 OR instr(new.content, char(0)) > 0);
  DELETE FROM visible_status WHERE ts_ms = old.ts_ms AND id = old.id;
  INSERT INTO visible_changes SELECT f FROM (SELECT old.fingerprint AS f UNION SELECT new.fingerprint)
    WHERE f NOT IN (SELECT fingerprint FROM visible_changes);
END;
CREATE TRIGGER prompts_list_delete AFTER DELETE ON prompts BEGIN
  INSERT INTO prompt_search(prompt_search, rowid, session_title, content)
    SELECT 'delete', key, old.session_title, old.content FROM prompt_keys WHERE id = old.id;
  DELETE FROM prompt_search_gaps WHERE key = (SELECT key FROM prompt_keys WHERE id = old.id);
  DELETE FROM prompt_keys WHERE id = old.id;
  DELETE FROM visible_status WHERE ts_ms = old.ts_ms AND id = old.id;
  INSERT INTO visible_changes SELECT old.fingerprint
    WHERE old.fingerprint NOT IN (SELECT fingerprint FROM visible_changes);
END;

CREATE TRIGGER fingerprints_list_update AFTER UPDATE OF fingerprint, excluded, upload_state ON fingerprints BEGIN
  INSERT INTO visible_changes SELECT f FROM (SELECT old.fingerprint AS f UNION SELECT new.fingerprint)
    WHERE f NOT IN (SELECT fingerprint FROM visible_changes);
END;

CREATE TRIGGER receipts_list_insert AFTER INSERT ON server_receipts BEGIN
  INSERT INTO visible_changes SELECT new.fingerprint
    WHERE new.fingerprint NOT IN (SELECT fingerprint FROM visible_changes);
END;
CREATE TRIGGER receipts_list_update AFTER UPDATE ON server_receipts BEGIN
  INSERT INTO visible_changes SELECT f FROM (SELECT old.fingerprint AS f UNION SELECT new.fingerprint)
    WHERE f NOT IN (SELECT fingerprint FROM visible_changes);
END;
CREATE TRIGGER receipts_list_delete AFTER DELETE ON server_receipts BEGIN
  INSERT INTO visible_changes SELECT old.fingerprint
    WHERE old.fingerprint NOT IN (SELECT fingerprint FROM visible_changes);
END;

CREATE TRIGGER origins_list_insert AFTER INSERT ON server_origins BEGIN
  INSERT INTO visible_changes SELECT new.fingerprint
    WHERE new.fingerprint NOT IN (SELECT fingerprint FROM visible_changes);
END;
CREATE TRIGGER origins_list_update AFTER UPDATE ON server_origins BEGIN
  INSERT INTO visible_changes SELECT f FROM (SELECT old.fingerprint AS f UNION SELECT new.fingerprint)
    WHERE f NOT IN (SELECT fingerprint FROM visible_changes);
END;
CREATE TRIGGER origins_list_delete AFTER DELETE ON server_origins BEGIN
  INSERT INTO visible_changes SELECT old.fingerprint
    WHERE old.fingerprint NOT IN (SELECT fingerprint FROM visible_changes);
END;

-- A withdrawal reaches the prompt with its id, the fingerprint it names, and every fingerprint
-- uploaded as the server record it names.
CREATE TRIGGER withdrawals_list_insert AFTER INSERT ON server_withdrawals BEGIN
  INSERT INTO visible_changes SELECT f FROM (SELECT new.fingerprint AS f
    UNION SELECT fingerprint FROM prompts WHERE id = new.id
    UNION SELECT fingerprint FROM server_origins
      WHERE identity = new.identity AND (remote_id = new.id OR remote_fingerprint = new.fingerprint))
    WHERE f NOT IN (SELECT fingerprint FROM visible_changes);
END;
CREATE TRIGGER withdrawals_list_update AFTER UPDATE ON server_withdrawals BEGIN
  INSERT INTO visible_changes SELECT f FROM (SELECT old.fingerprint AS f
    UNION SELECT new.fingerprint
    UNION SELECT fingerprint FROM prompts WHERE id = old.id OR id = new.id
    UNION SELECT fingerprint FROM server_origins
      WHERE identity = old.identity AND (remote_id = old.id OR remote_fingerprint = old.fingerprint)
    UNION SELECT fingerprint FROM server_origins
      WHERE identity = new.identity AND (remote_id = new.id OR remote_fingerprint = new.fingerprint))
    WHERE f NOT IN (SELECT fingerprint FROM visible_changes);
END;
CREATE TRIGGER withdrawals_list_delete AFTER DELETE ON server_withdrawals BEGIN
  INSERT INTO visible_changes SELECT f FROM (SELECT old.fingerprint AS f
    UNION SELECT fingerprint FROM prompts WHERE id = old.id
    UNION SELECT fingerprint FROM server_origins
      WHERE identity = old.identity AND (remote_id = old.id OR remote_fingerprint = old.fingerprint))
    WHERE f NOT IN (SELECT fingerprint FROM visible_changes);
END;

-- The counts by status: of all kept prompts, of each project's, of each conversation's. While no
-- state row exists nothing counts as kept, and the counts are made afresh with the rows.
CREATE TRIGGER visible_status_insert AFTER INSERT ON visible_status
WHEN EXISTS(SELECT 1 FROM visible_status_state) BEGIN
  INSERT INTO visible_status_counts VALUES('all', '', new.status, 1), ('project', new.project, new.status, 1),
      ('session', new.session_id, new.status, 1)
    ON CONFLICT(kind, key, status) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER visible_status_delete AFTER DELETE ON visible_status
WHEN EXISTS(SELECT 1 FROM visible_status_state) BEGIN
  UPDATE visible_status_counts SET n = n - 1 WHERE kind = 'all' AND key = '' AND status = old.status;
  UPDATE visible_status_counts SET n = n - 1 WHERE kind = 'project' AND key = old.project AND status = old.status;
  UPDATE visible_status_counts SET n = n - 1 WHERE kind = 'session' AND key = old.session_id AND status = old.status;
  DELETE FROM visible_status_counts WHERE kind = 'all' AND key = '' AND status = old.status AND n = 0;
  DELETE FROM visible_status_counts WHERE kind = 'project' AND key = old.project AND status = old.status AND n = 0;
  DELETE FROM visible_status_counts WHERE kind = 'session' AND key = old.session_id AND status = old.status AND n = 0;
END;

-- Its presence means all of the above is in place.
CREATE TABLE visible_status_state(
  identity TEXT NOT NULL,
  as_of_ms INTEGER NOT NULL
);
)sql";

}  // namespace qm::schema
