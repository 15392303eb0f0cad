CREATE UNIQUE INDEX IF NOT EXISTS entities_path_unique_live ON entities(workspaceId, kind, path, name) WHERE deletedAt IS NULL AND kind IN ('file', 'directory');
