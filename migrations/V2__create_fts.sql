-- Full-text index over the entities' text; it reads the text from entities.
CREATE VIRTUAL TABLE entities_fts USING fts5(
  name, path, description, notes, sourceName, creator, contentTags,
  content='entities',
  content_rowid='rowid',
  tokenize='unicode61 remove_diacritics 2'
);

CREATE TRIGGER entities_ai AFTER INSERT ON entities BEGIN
  INSERT INTO entities_fts(rowid, name, path, description, notes, sourceName, creator, contentTags)
  VALUES (new.rowid, new.name, new.path, new.description, new.notes, new.sourceName, new.creator, new.contentTags);
END;

-- An external-content delete must be given the values that were indexed.
CREATE TRIGGER entities_ad AFTER DELETE ON entities BEGIN
  INSERT INTO entities_fts(entities_fts, rowid, name, path, description, notes, sourceName, creator, contentTags)
  VALUES ('delete', old.rowid, old.name, old.path, old.description, old.notes, old.sourceName, old.creator, old.contentTags);
END;

CREATE TRIGGER entities_au AFTER UPDATE ON entities BEGIN
  INSERT INTO entities_fts(entities_fts, rowid, name, path, description, notes, sourceName, creator, contentTags)
  VALUES ('delete', old.rowid, old.name, old.path, old.description, old.notes, old.sourceName, old.creator, old.contentTags);
  INSERT INTO entities_fts(rowid, name, path, description, notes, sourceName, creator, contentTags)
  VALUES (new.rowid, new.name, new.path, new.description, new.notes, new.sourceName, new.creator, new.contentTags);
END;
