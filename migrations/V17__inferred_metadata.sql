ALTER TABLE entities ADD COLUMN inferredTags TEXT;
ALTER TABLE entities ADD COLUMN inferredTagsText TEXT;
ALTER TABLE entities ADD COLUMN inferredDescription TEXT;
ALTER TABLE entities ADD COLUMN inferredOcrText TEXT;
ALTER TABLE entities ADD COLUMN inferredAt TEXT;
ALTER TABLE entities ADD COLUMN inferredReviewedAt TEXT;
ALTER TABLE entities ADD COLUMN inferredStamp TEXT;

CREATE INDEX idx_entities_inferred_todo ON entities(workspaceId, id) WHERE inferredAt IS NULL AND deletedAt IS NULL;
CREATE INDEX idx_entities_inferred_pending ON entities(workspaceId, inferredAt) WHERE inferredAt IS NOT NULL AND inferredReviewedAt IS NULL AND deletedAt IS NULL;

CREATE TABLE entity_embedding (
  entityId TEXT NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
  model TEXT NOT NULL,
  dim INTEGER NOT NULL,
  scale REAL NOT NULL,
  vector BLOB NOT NULL,
  updatedAt TEXT NOT NULL,
  PRIMARY KEY (entityId, model)
);

-- The full-text index again, over ten columns.
DROP TRIGGER IF EXISTS entities_ai;
DROP TRIGGER IF EXISTS entities_ad;
DROP TRIGGER IF EXISTS entities_au;
DROP TABLE IF EXISTS entities_fts;

CREATE VIRTUAL TABLE entities_fts USING fts5(
  name, path, description, notes, sourceName, creator, contentTags,
  inferredTagsText, inferredDescription, inferredOcrText,
  content='entities',
  content_rowid='rowid',
  tokenize='unicode61 remove_diacritics 2'
);

CREATE TRIGGER entities_ai AFTER INSERT ON entities BEGIN
  INSERT INTO entities_fts(rowid, name, path, description, notes, sourceName, creator, contentTags, inferredTagsText, inferredDescription, inferredOcrText)
  VALUES (new.rowid, new.name, new.path, new.description, new.notes, new.sourceName, new.creator, new.contentTags, new.inferredTagsText, new.inferredDescription, new.inferredOcrText);
END;

CREATE TRIGGER entities_ad AFTER DELETE ON entities BEGIN
  INSERT INTO entities_fts(entities_fts, rowid, name, path, description, notes, sourceName, creator, contentTags, inferredTagsText, inferredDescription, inferredOcrText)
  VALUES ('delete', old.rowid, old.name, old.path, old.description, old.notes, old.sourceName, old.creator, old.contentTags, old.inferredTagsText, old.inferredDescription, old.inferredOcrText);
END;

CREATE TRIGGER entities_au AFTER UPDATE ON entities BEGIN
  INSERT INTO entities_fts(entities_fts, rowid, name, path, description, notes, sourceName, creator, contentTags, inferredTagsText, inferredDescription, inferredOcrText)
  VALUES ('delete', old.rowid, old.name, old.path, old.description, old.notes, old.sourceName, old.creator, old.contentTags, old.inferredTagsText, old.inferredDescription, old.inferredOcrText);
  INSERT INTO entities_fts(rowid, name, path, description, notes, sourceName, creator, contentTags, inferredTagsText, inferredDescription, inferredOcrText)
  VALUES (new.rowid, new.name, new.path, new.description, new.notes, new.sourceName, new.creator, new.contentTags, new.inferredTagsText, new.inferredDescription, new.inferredOcrText);
END;

INSERT INTO entities_fts(entities_fts) VALUES ('rebuild');
