-- One survivor per group of live file and directory rows sharing
-- workspace, kind, path and name: most metadata, then oldest, then smallest id.
CREATE TEMP TABLE dedupe_survivors AS
SELECT id AS survivor_id, workspaceId, kind, path, name
FROM (
  SELECT e.id, e.workspaceId, e.kind, e.path, e.name,
    ROW_NUMBER() OVER (
      PARTITION BY e.workspaceId, e.kind, e.path, e.name
      ORDER BY (
        (CASE WHEN e.rating IS NOT NULL THEN 1 ELSE 0 END) +
        (CASE WHEN e.favourite IS NOT NULL THEN 1 ELSE 0 END) +
        (CASE WHEN e.isNSFW IS NOT NULL THEN 1 ELSE 0 END) +
        (CASE WHEN e.colorLabel IS NOT NULL THEN 1 ELSE 0 END) +
        (CASE WHEN e.sourceName IS NOT NULL THEN 1 ELSE 0 END) +
        (CASE WHEN e.sourceUrl IS NOT NULL THEN 1 ELSE 0 END) +
        (CASE WHEN e.creator IS NOT NULL THEN 1 ELSE 0 END) +
        (CASE WHEN e.description IS NOT NULL THEN 1 ELSE 0 END) +
        (CASE WHEN e.notes IS NOT NULL THEN 1 ELSE 0 END) +
        (CASE WHEN e.contentTags IS NOT NULL AND e.contentTags != '[]' THEN 1 ELSE 0 END) +
        (CASE WHEN e.customMetadata IS NOT NULL AND e.customMetadata != '{}' THEN 1 ELSE 0 END) +
        (CASE WHEN e.coverImageId IS NOT NULL THEN 1 ELSE 0 END) +
        (CASE WHEN e.backgroundImageId IS NOT NULL THEN 1 ELSE 0 END) +
        (CASE WHEN e.derivedFromId IS NOT NULL THEN 1 ELSE 0 END) +
        (CASE WHEN e.metadataPreset IS NOT NULL THEN 1 ELSE 0 END) +
        (CASE WHEN e.customization IS NOT NULL THEN 1 ELSE 0 END) +
        (CASE WHEN e.imageAdjustments IS NOT NULL THEN 1 ELSE 0 END) +
        (CASE WHEN e.directoryPreferences IS NOT NULL THEN 1 ELSE 0 END) +
        (CASE WHEN e.phash IS NOT NULL THEN 1 ELSE 0 END)
      ) DESC, e.createdAt ASC, e.id ASC
    ) AS rn
  FROM entities e
  WHERE e.deletedAt IS NULL
    AND e.kind IN ('file', 'directory')
)
WHERE rn = 1;

CREATE TEMP TABLE dedupe_losers AS SELECT e.id AS loser_id, s.survivor_id FROM entities e JOIN dedupe_survivors s ON e.workspaceId = s.workspaceId AND e.kind = s.kind AND e.path = s.path AND e.name = s.name WHERE e.deletedAt IS NULL AND e.id != s.survivor_id;

-- A regular table: the repair step reads it on another connection later.
CREATE TABLE _dedupe_audit_pending (
  survivor_id TEXT NOT NULL,
  loser_id TEXT NOT NULL,
  PRIMARY KEY (survivor_id, loser_id)
);

INSERT INTO _dedupe_audit_pending (survivor_id, loser_id)
SELECT survivor_id, loser_id FROM dedupe_losers;

-- The survivor keeps its own values; where it has none it takes the largest of its losers'.
UPDATE entities AS surv SET
  rating = COALESCE(surv.rating, (SELECT MAX(l.rating) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  favourite = COALESCE(surv.favourite, (SELECT MAX(l.favourite) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  isNSFW = COALESCE(surv.isNSFW, (SELECT MAX(l.isNSFW) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  colorLabel = COALESCE(surv.colorLabel, (SELECT MAX(l.colorLabel) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  sourceName = COALESCE(surv.sourceName, (SELECT MAX(l.sourceName) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  sourceUrl = COALESCE(surv.sourceUrl, (SELECT MAX(l.sourceUrl) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  creator = COALESCE(surv.creator, (SELECT MAX(l.creator) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  description = COALESCE(surv.description, (SELECT MAX(l.description) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  notes = COALESCE(surv.notes, (SELECT MAX(l.notes) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  coverImageId = COALESCE(surv.coverImageId, (SELECT MAX(l.coverImageId) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  backgroundImageId = COALESCE(surv.backgroundImageId, (SELECT MAX(l.backgroundImageId) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  derivedFromId = COALESCE(surv.derivedFromId, (SELECT MAX(l.derivedFromId) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  derivedFromType = COALESCE(surv.derivedFromType, (SELECT MAX(l.derivedFromType) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  metadataPreset = COALESCE(surv.metadataPreset, (SELECT MAX(l.metadataPreset) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  customization = COALESCE(surv.customization, (SELECT MAX(l.customization) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  imageAdjustments = COALESCE(surv.imageAdjustments, (SELECT MAX(l.imageAdjustments) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  directoryPreferences = COALESCE(surv.directoryPreferences, (SELECT MAX(l.directoryPreferences) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  width = COALESCE(surv.width, (SELECT MAX(l.width) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  height = COALESCE(surv.height, (SELECT MAX(l.height) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  phash = COALESCE(surv.phash, (SELECT MAX(l.phash) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  visualFeatures = COALESCE(surv.visualFeatures, (SELECT MAX(l.visualFeatures) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  colorPalette = COALESCE(surv.colorPalette, (SELECT MAX(l.colorPalette) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  thumbnailExt = COALESCE(surv.thumbnailExt, (SELECT MAX(l.thumbnailExt) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  thumbnailHashed = COALESCE(surv.thumbnailHashed, (SELECT MAX(l.thumbnailHashed) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  sizeInBytes = COALESCE(surv.sizeInBytes, (SELECT MAX(l.sizeInBytes) FROM entities l JOIN dedupe_losers x ON x.loser_id = l.id WHERE x.survivor_id = surv.id)),
  updatedAt = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE surv.id IN (SELECT survivor_id FROM dedupe_survivors)
  AND EXISTS (SELECT 1 FROM dedupe_losers l WHERE l.survivor_id = surv.id);

DROP TABLE IF EXISTS dedupe_losers;
DROP TABLE IF EXISTS dedupe_survivors;
