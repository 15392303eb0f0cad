DROP INDEX IF EXISTS idx_workspace_file_type_live;
DROP INDEX IF EXISTS idx_workspace_kind_live;

-- No kind in the condition, so queries testing the kind with IN can use it.
CREATE INDEX IF NOT EXISTS idx_workspace_kind_filetype_live ON entities(workspaceId, kind, fileType) WHERE deletedAt IS NULL;

ANALYZE entities;
