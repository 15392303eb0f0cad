-- Sentinel: the database-wide path index is installed by a later repair step.
CREATE TABLE IF NOT EXISTS _orphan_dbwide_pending (placeholder INTEGER PRIMARY KEY DEFAULT 1);
INSERT OR IGNORE INTO _orphan_dbwide_pending (placeholder) VALUES (1);
