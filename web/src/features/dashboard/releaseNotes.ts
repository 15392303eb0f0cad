// What changed in each release, newest first. The first entry is the
// running release: the dashboard's "What's new" dot compares against it.
export interface ReleaseNote {
  version: string;
  /** ISO calendar date. */
  date: string;
  title: string;
  highlights: string[];
}

export const RELEASE_NOTES: ReleaseNote[] = [
  {
    version: '1.3.1', date: '2026-12-08', title: 'A new home page',
    highlights: [
      'The dashboard greets you with counts of your images, canvases, folders and tags.',
      'Give each workspace its own icon: a colour, an emoji or one of your images.',
      'Pick a colour or an image as the home page background.',
      'Recently edited files and recently viewed items are one click away.',
    ],
  },
  {
    version: '1.3.0', date: '2026-11-17', title: 'Timed study and All Content',
    highlights: [
      'Timed study sessions: choose folders or a search, set the interval and draw along.',
      'All Content shows every image, canvas and folder of the workspace in one grid.',
      'Bulk rename with a live preview of every new name.',
      'The Trash page restores or empties many items at once.',
    ],
  },
  {
    version: 'Clipper 1.2.0', date: '2026-10-29', title: 'lumora clipper for the browser',
    highlights: [
      'Hover an image on any web page and clip it straight into a folder.',
      'Add tags while clipping; the source address is kept with the image.',
      'Right-click menu entry for images that hide behind links.',
    ],
  },
  {
    version: '1.2.4', date: '2026-10-06', title: 'Steadier backups',
    highlights: [
      'Backups are checked after writing and a damaged one is never kept as the latest.',
      'Restoring a workspace tells you exactly what came back.',
      'Fixed a rare case where a renamed folder showed twice in the navigator.',
    ],
  },
  {
    version: '1.2.3', date: '2026-09-15', title: 'Faster large folders',
    highlights: [
      'Folders with tens of thousands of images open noticeably faster.',
      'Thumbnails are made in the background without slowing down scrolling.',
      'Lower memory use while browsing big grids.',
    ],
  },
  {
    version: '1.2.2', date: '2026-08-25', title: 'Search by meaning',
    highlights: [
      'Describe what you are looking for in plain words and find matching images.',
      'The search model runs on your computer; nothing leaves it.',
      'Search results can be saved as a smart folder.',
    ],
  },
  {
    version: '1.2.1', date: '2026-08-04', title: 'Fixes and polish',
    highlights: [
      'Keyboard focus is always visible in dialogs and menus.',
      'Dragging many files onto a folder shows its progress and can be cancelled.',
      'Fixed tag counts that did not update after undo.',
    ],
  },
  {
    version: '1.2.0', date: '2026-07-14', title: 'Auto-tagging',
    highlights: [
      'Suggested tags for untagged images, reviewed one by one or in batches.',
      'Accept with Enter, skip with the left arrow, undo any step.',
      'Tagging keeps running while you browse and pauses when you switch workspaces.',
    ],
  },
  {
    version: '1.1.6', date: '2026-06-23', title: 'Colour search',
    highlights: [
      'Find images by a colour picked from a palette or from another image.',
      'Colour groups collect images that share a dominant colour.',
    ],
  },
  {
    version: '1.1.5', date: '2026-06-02', title: 'Better imports',
    highlights: [
      'Import libraries from other reference managers with their tags and notes.',
      'Duplicates are recognised during import and can be skipped.',
      'A summary lists what was imported and what was left out, with the reason.',
    ],
  },
  {
    version: '1.1.4', date: '2026-05-12', title: 'Canvas improvements',
    highlights: [
      'Crop images on the canvas without changing the original file.',
      'Align and distribute several elements at once.',
      'Text notes on the canvas support more fonts.',
    ],
  },
  {
    version: '1.1.3', date: '2026-04-21', title: 'Groups',
    highlights: [
      'Keep related images together as a group that shows as one tile.',
      'Open a group to reorder its images or add them to a canvas.',
    ],
  },
  {
    version: '1.1.2', date: '2026-03-31', title: 'Several content folders',
    highlights: [
      'A workspace can hold folders from different drives.',
      'Folders on a drive that is not connected are marked offline and come back when it returns.',
    ],
  },
  {
    version: '1.1.1', date: '2026-03-10', title: 'Fixes',
    highlights: [
      'Fixed images with unusual colour profiles showing too dark.',
      'Renaming a file to a name that is taken now explains the clash.',
      'Faster start-up on workspaces with many tags.',
    ],
  },
  {
    version: '1.1.0', date: '2026-02-17', title: 'Tabs and history',
    highlights: [
      'Open folders and images in tabs and switch between them.',
      'The history bar lists the places you visited recently.',
      'Tabs are kept per workspace and come back when you reopen it.',
    ],
  },
  {
    version: '1.0.5', date: '2026-01-27', title: 'Smart folders',
    highlights: [
      'Save a search with its filters as a smart folder that stays up to date.',
      'Smart folders can be reordered in the navigator.',
    ],
  },
  {
    version: '1.0.4', date: '2026-01-06', title: 'Tag hierarchies',
    highlights: [
      'Nest tags under parent tags and filter by a whole branch.',
      'The managers dialog edits tags, hierarchies, links and creators in one place.',
    ],
  },
  {
    version: '1.0.3', date: '2025-12-09', title: 'Viewer updates',
    highlights: [
      'Zoom and pan smoothly in the image viewer.',
      'Flip and rotate an image while looking at it.',
    ],
  },
  {
    version: '1.0.2', date: '2025-11-18', title: 'Trash',
    highlights: [
      'Deleted items go to the Trash first and can be restored.',
      'Empty the Trash to remove files from disk for good.',
    ],
  },
  {
    version: '1.0.1', date: '2025-10-28', title: 'First fixes',
    highlights: [
      'Fixed thumbnails not refreshing after an image was edited outside lumora.',
      'The grid remembers its scroll position per folder.',
    ],
  },
  {
    version: '1.0.0', date: '2025-10-07', title: 'lumora 1.0',
    highlights: [
      'Collect reference images in workspaces that mirror your folders on disk.',
      'Tag, rate and label images; arrange them on canvases.',
      'Everything stays on your computer.',
    ],
  },
  {
    version: '0.9.0', date: '2025-08-26', title: 'Public preview',
    highlights: [
      'The first public preview of lumora.',
      'Browse folders, tag images and build boards.',
    ],
  },
];

export const CURRENT_RELEASE = RELEASE_NOTES[0]!.version;

/** "Dec 8, 2026": an ISO date read as a calendar day, whatever the time zone. */
export function releaseDate(iso: string): string {
  const [y, m, d] = iso.split('-').map(Number);
  if (!y || !m || !d) return iso;
  return new Date(Date.UTC(y, m - 1, d)).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric', timeZone: 'UTC' });
}
