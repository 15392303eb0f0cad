ALTER TABLE entities ADD COLUMN derivedFromType TEXT;

UPDATE entities SET derivedFromType = 'crop' WHERE derivedFromId IS NOT NULL;

CREATE INDEX idx_entities_derived ON entities(derivedFromId, derivedFromType) WHERE derivedFromId IS NOT NULL;
