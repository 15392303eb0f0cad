// The one table of the 72 entity fields, in record order: number, name
// (which is also the JSON key and the column name) and value class.
// Everything that walks the fields is generated from it; nowhere else is
// the list written out. The table order of the columns differs in one place:
// folderSortOrders (33) is the last column, see ENTITY_COLUMNS.
//
// Classes: ReqText (required text), Kind, OptText, OptBool, OptInt (i64),
// OptReal (f64).
#pragma once

#define LUMORA_ENTITY_FIELDS(X) \
  X(0, id, ReqText) \
  X(1, kind, Kind) \
  X(2, workspaceId, OptText) \
  X(3, userId, OptText) \
  X(4, parentId, OptText) \
  X(5, path, OptText) \
  X(6, name, OptText) \
  X(7, fileType, OptText) \
  X(8, extension, OptText) \
  X(9, isDir, OptBool) \
  X(10, isSymlink, OptBool) \
  X(11, isHidden, OptBool) \
  X(12, readonly, OptBool) \
  X(13, sizeInBytes, OptInt) \
  X(14, width, OptInt) \
  X(15, height, OptInt) \
  X(16, phash, OptText) \
  X(17, visualFeatures, OptText) \
  X(18, backgroundColor, OptText) \
  X(19, textColor, OptText) \
  X(20, weight, OptReal) \
  X(21, description, OptText) \
  X(22, rootPath, OptText) \
  X(23, username, OptText) \
  X(24, durationSeconds, OptReal) \
  X(25, directoryCount, OptInt) \
  X(26, fileCount, OptInt) \
  X(27, deletedAt, OptText) \
  X(28, createdAt, ReqText) \
  X(29, updatedAt, ReqText) \
  X(30, preferences, OptText) \
  X(31, folderSortOrder, OptText) \
  X(32, customFolderOrder, OptText) \
  X(33, folderSortOrders, OptText) \
  X(34, gridSettings, OptText) \
  X(35, notes, OptText) \
  X(36, contentTags, OptText) \
  X(37, favourite, OptBool) \
  X(38, rating, OptInt) \
  X(39, sourceName, OptText) \
  X(40, sourceUrl, OptText) \
  X(41, creator, OptText) \
  X(42, colorLabel, OptText) \
  X(43, customMetadata, OptText) \
  X(44, url, OptText) \
  X(45, metadataPreset, OptText) \
  X(46, thumbnailExt, OptText) \
  X(47, thumbnailHashed, OptBool) \
  X(48, backgroundImageId, OptText) \
  X(49, directoryPreferences, OptText) \
  X(50, coverImageId, OptText) \
  X(51, defaultImportFolderId, OptText) \
  X(52, isNSFW, OptBool) \
  X(53, smartFolders, OptText) \
  X(54, lastSyncedAt, OptText) \
  X(55, imageAdjustments, OptText) \
  X(56, colorPalette, OptText) \
  X(57, parentPath, OptText) \
  X(58, nameLower, OptText) \
  X(59, pipelineState, OptText) \
  X(60, customization, OptText) \
  X(61, linkBackfillCompleted, OptBool) \
  X(62, inferredTags, OptText) \
  X(63, inferredTagsText, OptText) \
  X(64, inferredDescription, OptText) \
  X(65, inferredOcrText, OptText) \
  X(66, inferredAt, OptText) \
  X(67, inferredReviewedAt, OptText) \
  X(68, inferredStamp, OptText) \
  X(69, dataPath, OptText) \
  X(70, rootId, OptText) \
  X(71, roots, OptText)
