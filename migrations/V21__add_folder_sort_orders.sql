ALTER TABLE entities ADD COLUMN folderSortOrders TEXT;
