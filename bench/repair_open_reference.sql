-- The repairs of an upgraded open as bare set-based SQL for the sqlite3
-- shell: bench/repair_open.sh reads V11, this file's first half, V12..V21,
-- then its second half. The generated database has no custom metadata,
-- so that merge is left out here.
-- @@V11
UPDATE entities SET contentTags = (
  SELECT json_group_array(value) FROM (
    SELECT value FROM json_each(entities.contentTags)
    UNION ALL
    SELECT DISTINCT j.value FROM _dedupe_audit_pending p
      JOIN entities l ON l.id = p.loser_id, json_each(l.contentTags) j
      WHERE p.survivor_id = entities.id AND j.value NOT IN (SELECT value FROM json_each(entities.contentTags))))
WHERE id IN (SELECT survivor_id FROM _dedupe_audit_pending);
UPDATE entities SET coverImageId = p.survivor_id FROM _dedupe_audit_pending p WHERE entities.coverImageId = p.loser_id;
UPDATE entities SET backgroundImageId = p.survivor_id FROM _dedupe_audit_pending p WHERE entities.backgroundImageId = p.loser_id;
UPDATE entities SET derivedFromId = p.survivor_id FROM _dedupe_audit_pending p WHERE entities.derivedFromId = p.loser_id;
UPDATE entities SET parentId = p.survivor_id FROM _dedupe_audit_pending p WHERE entities.parentId = p.loser_id;
DELETE FROM entities WHERE id IN (SELECT loser_id FROM _dedupe_audit_pending);
DROP TABLE _dedupe_audit_pending;
-- @@V14
UPDATE entities AS f SET parentId = (
    SELECT d.id FROM entities d WHERE d.workspaceId = f.workspaceId AND d.kind = 'directory' AND d.deletedAt IS NULL
      AND ((d.path = '/' AND '/' || d.name = f.parentPath) OR d.path || '/' || d.name = f.parentPath)
    ORDER BY d.createdAt, d.id LIMIT 1),
  updatedAt = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE f.deletedAt IS NULL AND f.parentId IS NOT NULL AND f.kind IN ('file', 'directory')
  AND NOT EXISTS (SELECT 1 FROM entities p WHERE p.id = f.parentId)
  AND EXISTS (SELECT 1 FROM entities d WHERE d.workspaceId = f.workspaceId AND d.kind = 'directory' AND d.deletedAt IS NULL
      AND ((d.path = '/' AND '/' || d.name = f.parentPath) OR d.path || '/' || d.name = f.parentPath));
DROP TABLE _parent_orphan_pending;
SELECT count(*) FROM entities WHERE deletedAt IS NULL;
