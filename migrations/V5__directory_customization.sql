ALTER TABLE entities ADD COLUMN customization TEXT;
