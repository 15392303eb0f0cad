-- Every live member-of link but the newest of its member loses.
CREATE TEMP TABLE group_dedupe_losers AS
SELECT id, fromId, toId, createdAt
FROM (
  SELECT id, fromId, toId, createdAt,
    ROW_NUMBER() OVER (PARTITION BY fromId ORDER BY createdAt DESC, id ASC) AS rn
  FROM entity_link
  WHERE kind = 'member-of' AND deletedAt IS NULL
)
WHERE rn > 1;

CREATE TABLE _group_dedupe_audit_pending (
  event TEXT NOT NULL,
  link_id TEXT,
  container_id TEXT,
  from_id TEXT,
  to_id TEXT,
  created_at TEXT
);

INSERT INTO _group_dedupe_audit_pending (event, link_id, container_id, from_id, to_id, created_at) SELECT 'link-soft-deleted', id, NULL, fromId, toId, createdAt FROM group_dedupe_losers;

UPDATE entity_link SET deletedAt = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), updatedAt = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id IN (SELECT id FROM group_dedupe_losers);

INSERT INTO _group_dedupe_audit_pending (event, link_id, container_id, from_id, to_id, created_at) SELECT 'container-dropped', NULL, e.id, NULL, NULL, e.createdAt FROM entities e WHERE e.kind = 'linkContainer' AND e.deletedAt IS NULL AND NOT EXISTS (SELECT 1 FROM entity_link el WHERE el.toId = e.id AND el.kind = 'member-of' AND el.deletedAt IS NULL);

-- The foreign-key cascade removes every link naming a dropped container.
DELETE FROM entities WHERE id IN (SELECT container_id FROM _group_dedupe_audit_pending WHERE event = 'container-dropped');

CREATE UNIQUE INDEX entity_link_member_of_unique_live ON entity_link(fromId) WHERE kind = 'member-of' AND deletedAt IS NULL;

DROP TABLE IF EXISTS group_dedupe_losers;
