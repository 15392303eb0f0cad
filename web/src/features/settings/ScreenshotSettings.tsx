// Screenshot: the global hotkey and the folder the captures are saved to.
import { useId, useRef, useState } from 'react';
import { isSameOrUnder, joinPath, relativeToRoot } from '../../libs/db/paths';
import { parseRoots, rootPathById } from '../../libs/roots';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton } from '../../ui/controls';
import { SettingsRow, SettingsSection } from '../../ui/Settings';
import { toast } from '../../ui/toast';
import { openFolderPicker } from '../../shared/pickers/FolderPicker';
import { captureStep } from './hotkeyCapture';
import { checkHotkey } from './hotkeyRegistration';
import { updatePreferences, usePreferences } from './preferences';

export function HotkeyField() {
  const hotkey = usePreferences()?.screenshotHotkey ?? null;
  const [capturing, setCapturing] = useState(false);
  const [partial, setPartial] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const problemId = useId();

  const begin = () => { setCapturing(true); setPartial(null); };
  const end = () => { setCapturing(false); setPartial(null); };

  const commit = async (combo: string) => {
    end();
    if (combo === hotkey) { setProblem(null); return; }
    setChecking(true);
    const refused = await checkHotkey(combo);
    setChecking(false);
    setProblem(refused);
    if (!refused) await updatePreferences({ screenshotHotkey: combo });
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (!capturing || checking) return;
    const step = captureStep(e.nativeEvent);
    if (step.kind === 'leave') {
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); end(); input.current?.blur(); }
      return;
    }
    e.preventDefault();
    e.stopPropagation();
    if (step.kind === 'partial') setPartial(step.text);
    else if (step.kind === 'done') void commit(step.combo);
  };

  const shown = capturing ? partial ?? '' : hotkey ?? '';
  return (
    <div className="settings-hotkey">
      <div className="settings-inline">
        <input
          ref={input}
          className={`settings-hotkey-input${capturing ? ' is-capturing' : ''}`}
          data-testid="hotkey-field"
          readOnly
          aria-label="Global Hotkey"
          aria-invalid={problem ? true : undefined}
          aria-describedby={problem ? problemId : undefined}
          value={shown}
          placeholder={capturing ? 'Press keys...' : 'Click to set hotkey'}
          onFocus={begin}
          onMouseDown={() => { if (document.activeElement === input.current && !capturing) begin(); }}
          onBlur={end}
          onKeyDown={onKeyDown}
        />
        <FButton size="sm" variant="outline" text="Clear" disabled={!hotkey || checking}
          onClick={() => { setProblem(null); void updatePreferences({ screenshotHotkey: null }); }} />
      </div>
      {problem && <p id={problemId} className="settings-error" role="alert">{problem}</p>}
    </div>
  );
}

/** The save folder as the field shows it: below the workspace root, "/" for the root, else in full. */
export function savePathLabel(rootPath: string | undefined, savePath: string | null | undefined): string {
  if (!savePath) return 'No folder selected';
  if (rootPath && isSameOrUnder(savePath.replace(/\/+$/, ''), rootPath.replace(/\/+$/, ''))) return relativeToRoot(rootPath, savePath);
  return savePath;
}

function SaveLocationRow() {
  const savePath = usePreferences()?.screenshotSavePath ?? null;
  const workspace = workspaceStore((s) => s.workspace);
  const browse = () => {
    if (!workspace) return;
    openFolderPicker({
      title: 'Select screenshot save folder',
      allowRoot: false,
      onSelect: (folder) => {
        if (!folder) return;
        // The folder's own content root: a workspace may have several.
        const root = rootPathById(workspace.rootPath, folder, parseRoots(workspace), workspace.id);
        const path = joinPath(root, String(folder.path ?? '/'), String(folder.name ?? ''));
        void updatePreferences({ screenshotSavePath: path }).then((saved) => { if (saved) toast.success('Save path saved successfully'); });
      },
    });
  };
  return (
    <SettingsRow label="Save Location" description="Folder where screenshots are saved." controlWraps
      control={<FButton size="sm" variant="outline" text="Browse" aria-label="Browse for the screenshot save folder" disabled={!workspace} onClick={browse} />}>
      <div className="settings-path" data-testid="screenshot-save-path" title={savePath ?? undefined}>{savePathLabel(workspace?.rootPath, savePath)}</div>
    </SettingsRow>
  );
}

export function ScreenshotSettings() {
  return (
    <>
      <SettingsSection title="Hotkey">
        <SettingsRow label="Global Hotkey" description="Press this key combination anywhere to capture the screen under the mouse. Click the field, then press the keys." controlWraps
          control={<HotkeyField />} />
      </SettingsSection>
      <SettingsSection title="Storage">
        <SaveLocationRow />
      </SettingsSection>
    </>
  );
}
