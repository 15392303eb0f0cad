-- Sentinel: the parent-orphan repair runs on a later open.
CREATE TABLE IF NOT EXISTS _parent_orphan_pending (placeholder INTEGER PRIMARY KEY DEFAULT 1);
INSERT OR IGNORE INTO _parent_orphan_pending (placeholder) VALUES (1);
