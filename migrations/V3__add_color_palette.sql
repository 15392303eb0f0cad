ALTER TABLE entities ADD COLUMN colorPalette TEXT;
