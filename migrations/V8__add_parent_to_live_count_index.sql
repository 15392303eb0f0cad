CREATE INDEX IF NOT EXISTS idx_workspace_kind_parent_live ON entities(workspaceId, kind, parentId) WHERE deletedAt IS NULL;

ANALYZE entities;
