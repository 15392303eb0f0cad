ALTER TABLE entities ADD COLUMN rootId TEXT;
ALTER TABLE entities ADD COLUMN roots TEXT;

-- Existing content belongs to a root whose id is its workspace's id.
UPDATE entities SET rootId = workspaceId WHERE rootId IS NULL AND kind IN ('file', 'directory');

DROP INDEX IF EXISTS entities_path_unique_live;
CREATE UNIQUE INDEX IF NOT EXISTS entities_path_unique_live ON entities(workspaceId, kind, rootId, path, name) WHERE deletedAt IS NULL AND kind IN ('file', 'directory');
