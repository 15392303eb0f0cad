-- One row for every library object of every kind.
CREATE TABLE entities (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  workspaceId TEXT,
  userId TEXT,
  parentId TEXT,
  path TEXT,
  name TEXT,
  fileType TEXT,
  extension TEXT,
  isDir INTEGER,
  isSymlink INTEGER,
  isHidden INTEGER,
  readonly INTEGER,
  sizeInBytes INTEGER,
  width INTEGER,
  height INTEGER,
  phash TEXT,
  visualFeatures TEXT,
  backgroundColor TEXT,
  textColor TEXT,
  weight REAL,
  description TEXT,
  rootPath TEXT,
  username TEXT,
  durationSeconds REAL,
  directoryCount INTEGER,
  fileCount INTEGER,
  deletedAt TEXT,
  createdAt TEXT NOT NULL,
  updatedAt TEXT NOT NULL,
  preferences TEXT,
  folderSortOrder TEXT,
  customFolderOrder TEXT,
  gridSettings TEXT,
  notes TEXT,
  contentTags TEXT,
  favourite INTEGER,
  rating INTEGER,
  sourceName TEXT,
  sourceUrl TEXT,
  creator TEXT,
  colorLabel TEXT,
  customMetadata TEXT,
  url TEXT,
  metadataPreset TEXT,
  thumbnailExt TEXT,
  thumbnailHashed INTEGER,
  backgroundImageId TEXT,
  directoryPreferences TEXT,
  coverImageId TEXT,
  defaultImportFolderId TEXT,
  isNSFW INTEGER,
  smartFolders TEXT,
  lastSyncedAt TEXT,
  imageAdjustments TEXT
);

CREATE INDEX idx_workspace_path ON entities(workspaceId, path, name);
CREATE INDEX idx_parent ON entities(parentId);
CREATE INDEX idx_kind ON entities(kind);
CREATE INDEX idx_deleted ON entities(deletedAt);
CREATE INDEX idx_favourite ON entities(favourite) WHERE favourite = 1;
CREATE INDEX idx_rating ON entities(rating) WHERE rating IS NOT NULL;
CREATE INDEX idx_color_label ON entities(colorLabel) WHERE colorLabel IS NOT NULL;
CREATE INDEX idx_nsfw ON entities(isNSFW) WHERE isNSFW = 1;
CREATE INDEX idx_workspace_kind ON entities(workspaceId, kind);
CREATE INDEX idx_workspace_parent ON entities(workspaceId, parentId);
CREATE INDEX idx_workspace_kind_parent ON entities(workspaceId, kind, parentId);
CREATE INDEX idx_workspace_deleted ON entities(workspaceId, deletedAt);
