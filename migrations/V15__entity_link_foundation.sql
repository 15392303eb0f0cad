CREATE TABLE entity_link (
  id TEXT PRIMARY KEY,
  workspaceId TEXT NOT NULL,
  fromId TEXT NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
  toId TEXT NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  position INTEGER,
  createdAt TEXT NOT NULL,
  updatedAt TEXT NOT NULL,
  deletedAt TEXT
);

CREATE UNIQUE INDEX idx_entity_link_unique ON entity_link(fromId, toId, kind) WHERE deletedAt IS NULL;
CREATE INDEX idx_entity_link_from ON entity_link(fromId, kind) WHERE deletedAt IS NULL;
CREATE INDEX idx_entity_link_to ON entity_link(toId, kind) WHERE deletedAt IS NULL;
CREATE INDEX idx_entity_link_kind_workspace ON entity_link(kind, workspaceId) WHERE deletedAt IS NULL;

INSERT INTO entity_link (id, workspaceId, fromId, toId, kind, createdAt, updatedAt) SELECT lower(hex(randomblob(16))) AS id, workspaceId, id AS fromId, derivedFromId AS toId, 'derived-from' AS kind, createdAt, updatedAt FROM entities WHERE derivedFromId IS NOT NULL AND workspaceId IS NOT NULL;

-- The index goes first: SQLite refuses to drop an indexed column.
DROP INDEX IF EXISTS idx_entities_derived;
ALTER TABLE entities DROP COLUMN derivedFromId;
ALTER TABLE entities DROP COLUMN derivedFromType;

ALTER TABLE entities ADD COLUMN linkBackfillCompleted INTEGER;
