import { LibraryImportRows } from './import/LibraryImportRows';

export function ImportSettings() {
  return <LibraryImportRows />;
}
