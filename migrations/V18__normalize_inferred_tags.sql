UPDATE entities SET inferredTags = REPLACE(inferredTags, ' ', '-'), inferredTagsText = REPLACE(inferredTagsText, ' ', '-') WHERE inferredTags LIKE '% %' OR inferredTagsText LIKE '% %';
