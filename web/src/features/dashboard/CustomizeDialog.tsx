// "Customize home": the workspace's icon and the dashboard's background.
// Every choice is stored at once; picking an image changes the mode only
// once an image was chosen, so a cancelled picker keeps what was there.
import { useRef, useState } from 'react';
import type { Entity, Workspace } from '../../libs/schema';
import { FButton, SegmentedControl } from '../../ui/controls';
import { useWorkspaceIcon, WorkspaceIcon, type WorkspaceIconConfig } from '../browser';
import { EmojiPickerPopup } from '../details';
import { openImagePicker } from '../../shared/pickers/AssetPicker';
import { DashboardDialog } from './dialogs';
import { DEFAULT_SWATCH, SWATCHES, useHomeBackground, type HomeBackgroundConfig } from './model';

const NO_EMOJI = '🙂';

export function Swatches({ value, onPick, label }: { value: string | null; onPick: (hex: string) => void; label: string }) {
  return (
    <div className="dashboard-swatches" role="group" aria-label={label}>
      {SWATCHES.map((s) => {
        const chosen = value?.toLowerCase() === s.hex;
        return (
          <button key={s.hex} type="button" className={`dashboard-swatch${chosen ? ' is-chosen' : ''}`} style={{ background: s.hex }}
            aria-label={`Use ${s.name}`} aria-pressed={chosen} onClick={() => onPick(s.hex)} />
        );
      })}
    </div>
  );
}

function imageConfigOf(e: Entity): { imageId: string; thumbnailExt: string | null } {
  return { imageId: e.id, thumbnailExt: typeof e.thumbnailExt === 'string' && e.thumbnailExt ? e.thumbnailExt : null };
}

function IconSection({ workspace }: { workspace: Workspace }) {
  const { config, setConfig } = useWorkspaceIcon(workspace.id);
  // Which tab shows: "Emoji" shows its button before an emoji is stored.
  const [tab, setTab] = useState<WorkspaceIconConfig['mode']>(config.mode);
  const lastColor = useRef(config.mode === 'color' ? config.colorHex : DEFAULT_SWATCH);
  const [picking, setPicking] = useState(false);
  const emojiButton = useRef<HTMLButtonElement>(null);
  const pickImage = () => openImagePicker({
    title: 'Choose a workspace icon',
    onSelect: (e) => { const c = imageConfigOf(e); setConfig({ mode: 'image', imageId: c.imageId, ...(c.thumbnailExt ? { thumbnailExt: c.thumbnailExt } : {}) }); setTab('image'); },
  });
  const choose = (mode: WorkspaceIconConfig['mode']) => {
    setPicking(false);
    if (mode === 'image') { pickImage(); return; }
    setTab(mode);
    if (mode === 'default') setConfig({ mode: 'default' });
    else if (mode === 'color') setConfig({ mode: 'color', colorHex: lastColor.current });
  };
  const shown = config.mode === 'image' ? 'image' : tab === 'image' ? config.mode : tab;
  const char = config.mode === 'emoji' ? config.char : null;
  return (
    <section className="customize-section" aria-labelledby="customize-icon-title">
      <div className="customize-section__head">
        <h3 id="customize-icon-title" className="customize-section__title">Workspace icon</h3>
        <span className="customize-preview" data-testid="customize-icon-preview" data-mode={config.mode}><WorkspaceIcon workspace={workspace} /></span>
      </div>
      <SegmentedControl<WorkspaceIconConfig['mode']> ariaLabel="Workspace icon" value={shown} onValueChange={choose}
        options={[{ value: 'default', label: 'Default' }, { value: 'color', label: 'Color' }, { value: 'emoji', label: 'Emoji' }, { value: 'image', label: 'Image' }]} />
      {shown === 'color' && (
        <Swatches label="Icon colour" value={config.mode === 'color' ? config.colorHex : null}
          onPick={(hex) => { lastColor.current = hex; setConfig({ mode: 'color', colorHex: hex }); }} />
      )}
      {shown === 'emoji' && (
        <div className="customize-emoji">
          <div className="customize-row">
            <button ref={emojiButton} type="button" className={`customize-emoji__button${char ? '' : ' is-faded'}`} aria-label="Choose emoji"
              aria-expanded={picking} data-testid="workspace-icon-emoji" onClick={() => setPicking((p) => !p)}>{char ?? NO_EMOJI}</button>
            {char && <FButton size="sm" variant="ghost" text="Clear" onClick={() => { setConfig({ mode: 'default' }); setTab('default'); setPicking(false); }} />}
          </div>
          {picking && (
            <EmojiPickerPopup value={char}
              onChange={(e) => { setConfig({ mode: 'emoji', char: e }); setPicking(false); emojiButton.current?.focus(); }}
              onClose={() => { setPicking(false); emojiButton.current?.focus(); }} />
          )}
        </div>
      )}
      {shown === 'image' && config.mode === 'image' && (
        <div className="customize-row">
          <FButton size="sm" variant="outline" text="Choose image..." onClick={pickImage} />
          <FButton size="sm" variant="ghost" text="Remove" onClick={() => { setConfig({ mode: 'default' }); setTab('default'); }} />
        </div>
      )}
    </section>
  );
}

function BackgroundSection({ workspace }: { workspace: Workspace }) {
  const { config, setConfig } = useHomeBackground(workspace.id);
  const lastColor = useRef(config.mode === 'color' ? config.colorHex : DEFAULT_SWATCH);
  const pickImage = () => openImagePicker({
    title: 'Choose a home background',
    onSelect: (e) => setConfig({ mode: 'image', ...imageConfigOf(e) }),
  });
  const choose = (mode: HomeBackgroundConfig['mode']) => {
    if (mode === 'image') pickImage();
    else if (mode === 'color') setConfig({ mode: 'color', colorHex: lastColor.current });
    else setConfig({ mode: 'none' });
  };
  return (
    <section className="customize-section" aria-labelledby="customize-bg-title">
      <h3 id="customize-bg-title" className="customize-section__title">Home background</h3>
      <SegmentedControl<HomeBackgroundConfig['mode']> ariaLabel="Home background" value={config.mode} onValueChange={choose}
        options={[{ value: 'none', label: 'None' }, { value: 'color', label: 'Color' }, { value: 'image', label: 'Image' }]} />
      {config.mode === 'color' && (
        <Swatches label="Background colour" value={config.colorHex} onPick={(hex) => { lastColor.current = hex; setConfig({ mode: 'color', colorHex: hex }); }} />
      )}
      {config.mode === 'image' && (
        <div className="customize-row">
          <FButton size="sm" variant="outline" text="Choose image..." onClick={pickImage} />
          <FButton size="sm" variant="ghost" text="Remove" onClick={() => setConfig({ mode: 'none' })} />
        </div>
      )}
    </section>
  );
}

export function CustomizeDialog({ workspace }: { workspace: Workspace }) {
  return (
    <DashboardDialog testId="customize-dialog" className="dashboard-dialog--customize">
      <h2 className="dashboard-dialog__title">Customize home</h2>
      <IconSection workspace={workspace} />
      <BackgroundSection workspace={workspace} />
    </DashboardDialog>
  );
}
