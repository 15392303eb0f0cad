CREATE INDEX IF NOT EXISTS idx_workspace_kind_live ON entities(workspaceId, kind) WHERE deletedAt IS NULL;
CREATE INDEX IF NOT EXISTS idx_workspace_file_type_live ON entities(workspaceId, fileType) WHERE deletedAt IS NULL AND kind = 'file';
