ALTER TABLE entities ADD COLUMN derivedFromId TEXT;
