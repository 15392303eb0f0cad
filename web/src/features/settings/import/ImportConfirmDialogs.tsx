// The confirmations before a back-end library import: what will be made, one
// switch, "Cancel" and "Import". The first press of "Import" wins.
import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { folderBaseName } from '../../../libs/roots';
import { overlayStack } from '../../../stores/overlayStack';
import { FButton } from '../../../ui/controls';
import { FSwitch } from '../../../ui/FSwitch';
import './import.css';
import { formatCount } from '../../../libs/format';

const plural = (n: number): string => (n === 1 ? '' : 's');

/** Tab and Shift+Tab stay inside the dialog, so the keyboard alone never lands behind it. */
function keepFocusInside(e: KeyboardEvent<HTMLDivElement>): void {
  if (e.key !== 'Tab') return;
  const items = [...e.currentTarget.querySelectorAll<HTMLElement>('button:not([disabled]), [tabindex]:not([tabindex="-1"])')];
  const first = items[0];
  const last = items[items.length - 1];
  if (!first || !last) return;
  if (!e.shiftKey && document.activeElement === last) { e.preventDefault(); first.focus(); }
  else if (e.shiftKey && document.activeElement === first) { e.preventDefault(); last.focus(); }
}

interface ConfirmFrameProps {
  testId: string;
  title: string;
  source: { label: string; path: string };
  /** The dialog's text, or a function of the switch's state. */
  children: ReactNode | ((switchOn: boolean) => ReactNode);
  switchLabel: string;
  switchHint: string;
  switchDefault: boolean;
  onImport: (switchOn: boolean) => void;
}

function ConfirmFrame({ testId, title, source, children, switchLabel, switchHint, switchDefault, onImport }: ConfirmFrameProps) {
  const [on, setOn] = useState(switchDefault);
  const pressed = useRef(false);
  const id = useId();
  // The "Browse" that opened the dialog, read before "Import" takes the focus:
  // a cancelled dialog hands the focus back to it.
  const opener = useRef(document.activeElement instanceof HTMLElement ? document.activeElement : null);
  useEffect(() => () => { if (opener.current?.isConnected) opener.current.focus(); }, []);
  const importNow = () => {
    if (pressed.current) return;
    pressed.current = true;
    onImport(on);
  };
  return (
    <div className="stack dialog library-confirm" data-testid={testId} onKeyDown={keepFocusInside}>
      <h2>{title}</h2>
      <span className="library-confirm__source">
        <span className="section-title">{source.label}</span>{' '}
        <span className="library-confirm__name" title={source.path}>{folderBaseName(source.path)}</span>
      </span>
      <div className="library-confirm__text">{typeof children === 'function' ? children(on) : children}</div>
      <div className="library-confirm__switch">
        <div className="library-confirm__switch-text">
          <label htmlFor={id} className="settings-row-label">{switchLabel}</label>
          <span className="settings-row-description">{switchHint}</span>
        </div>
        <FSwitch id={id} checked={on} onCheckedChange={setOn} />
      </div>
      <div className="row library-confirm__buttons">
        <FButton variant="outline" text="Cancel" onClick={() => overlayStack.getState().pop()} />
        <FButton variant="primary" text="Import" onClick={importNow} autoFocus />
      </div>
    </div>
  );
}

export function EagleImportDialog({ folder, onImport }: { folder: string; onImport: (includeTrashed: boolean) => void }) {
  return (
    <ConfirmFrame testId="eagle-import-dialog" title="Import Eagle Library" source={{ label: 'Library', path: folder }}
      switchLabel="Include trashed items" switchHint="Imports items Eagle marked as deleted, as soft-deleted in lumora’s trash."
      switchDefault={false} onImport={onImport}>
      <p>We’ll create a new “Eagle Library” folder in your workspace and copy everything from this Eagle library into it. Your Eagle library is not modified.</p>
    </ConfirmFrame>
  );
}

export function AllusionImportDialog({ file, fileCount, tagCount, onImport }: { file: string; fileCount: number; tagCount: number; onImport: (reuseInPlace: boolean) => void }) {
  return (
    <ConfirmFrame testId="allusion-import-dialog" title="Import Allusion Library" source={{ label: 'Backup', path: file }}
      switchLabel="Reuse files already in this workspace" switchHint="Tag matching images in place instead of importing duplicate copies."
      switchDefault onImport={onImport}>
      {(reuse: boolean) => (
        <p>
          We’ll apply this backup’s {formatCount(tagCount)} tag{plural(tagCount)} and tag hierarchy to the {formatCount(fileCount)} image{plural(fileCount)} it references.{' '}
          {reuse
            ? 'Images already inside this workspace are tagged in place; any that live elsewhere are copied into a new “Allusion Import” folder.'
            : 'Every image is copied into a new “Allusion Import” folder, even if it already lives in this workspace.'}{' '}
          Your original files are not modified. Images an earlier import of this backup brought in are skipped.
        </p>
      )}
    </ConfirmFrame>
  );
}

export function PurerefImportDialog({ file, onImport }: { file: string; onImport: (reuseInPlace: boolean) => void }) {
  return (
    <ConfirmFrame testId="pureref-import-dialog" title="Import PureRef Board" source={{ label: 'Board', path: file }}
      switchLabel="Reuse files already in this workspace"
      switchHint="Place matching images from your library instead of copying duplicates. Web and clipboard images are always copied."
      switchDefault onImport={onImport}>
      {(reuse: boolean) => (
        <p>
          We’ll recreate this board as a new folder in your workspace and rebuild the layout as an editable canvas (notes, drawings and groups included).{' '}
          {reuse
            ? 'Images whose source already lives in this workspace are placed from your existing library; the rest are copied into the new folder.'
            : 'Every image is copied into the new folder, even if its source already lives in this workspace.'}{' '}
          Your .pur file is not modified.
        </p>
      )}
    </ConfirmFrame>
  );
}
