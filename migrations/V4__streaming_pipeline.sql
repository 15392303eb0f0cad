ALTER TABLE entities ADD COLUMN parentPath TEXT;
ALTER TABLE entities ADD COLUMN nameLower TEXT;
ALTER TABLE entities ADD COLUMN pipelineState TEXT;

UPDATE entities SET nameLower = LOWER(name) WHERE nameLower IS NULL AND name IS NOT NULL;
-- A row at the top of a root keeps parentPath NULL.
UPDATE entities SET parentPath = path WHERE parentPath IS NULL AND path IS NOT NULL AND path != '/';
UPDATE entities SET pipelineState = 'done' WHERE kind = 'workspace' AND pipelineState IS NULL;

CREATE INDEX IF NOT EXISTS idx_entities_parent_path ON entities(workspaceId, parentPath);
CREATE INDEX IF NOT EXISTS idx_entities_name_lower ON entities(workspaceId, nameLower);
