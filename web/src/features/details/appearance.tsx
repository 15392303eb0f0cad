// A folder's or canvas's cover and background images and its look in the
// folder tree (icon and row background). Every write re-reads the entity.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { getDbNative } from '../../libs/db/facade';
import { queryKeys } from '../../libs/db/queryKeys';
import { logger } from '../../libs/logger';
import type { Entity } from '../../libs/schema';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton, SegmentedControl } from '../../ui/controls';
import { Icon } from '../../ui/icons';
import { IconButton } from '../../ui/IconButton';
import { toast } from '../../ui/toast';
import { parseCustomization } from '../folder';
import { openImagePicker } from '../../shared/pickers/AssetPicker';
import { imageUrls } from '../viewer';

const DEFAULT_EMOJI = '🙂';

async function rewrite(entity: Entity, change: (fresh: Entity) => Partial<Entity>): Promise<Entity | null> {
  const db = await getDbNative();
  const fresh = await db.get.any(entity.id);
  if (!fresh || fresh.deletedAt) return null;
  return db.update.any({ ...fresh, ...change(fresh) } as Entity);
}

function useRewrite(entity: Entity) {
  const qc = useQueryClient();
  return (what: string, change: (fresh: Entity) => Partial<Entity>) => {
    rewrite(entity, change).then(
      (saved) => {
        if (!saved) return;
        void qc.invalidateQueries({ queryKey: entity.kind === 'directory' ? queryKeys.directoryById(entity.id) : queryKeys.fileById(entity.id) });
        void qc.invalidateQueries({ queryKey: ['entities', 'byIds'] });
        void qc.invalidateQueries({ queryKey: ['entities', 'directories'] });
        void qc.invalidateQueries({ queryKey: ['entities', 'canvases'] });
      },
      (error: unknown) => { logger.error(`[Details] ${what} failed:`, error); toast.error(`Failed to save ${what}`); },
    );
  };
}

function Thumb({ imageId }: { imageId: string }) {
  const workspace = workspaceStore((s) => s.workspace);
  const [failed, setFailed] = useState(false);
  const image = useQuery({
    queryKey: queryKeys.fileById(imageId),
    queryFn: async () => ((await (await getDbNative()).get.any(imageId)) ?? null) as Entity | null,
    staleTime: 0,
  });
  const url = image.data && workspace ? imageUrls(image.data, workspace).thumb : null;
  if (!url || failed) return <span className="details-thumb details-thumb--none"><Icon name="image" size={18} /></span>;
  return <img className="details-thumb" src={url} alt="" onError={() => setFailed(true)} />;
}

export function CoverAndBackgroundSection({ entity, fields, showHeading = true }: { entity: Entity; fields: Array<'background' | 'cover'>; showHeading?: boolean }) {
  const write = useRewrite(entity);
  const startFolder = entity.kind === 'directory' ? entity.id : (typeof entity.parentId === 'string' ? entity.parentId : null);
  return (
    <div className="details-stack" data-testid="cover-background">
      {showHeading && fields.length > 1 && <h4 className="details-subheading">Images</h4>}
      {fields.map((f) => {
        const key = f === 'background' ? 'backgroundImageId' : 'coverImageId';
        const id = typeof entity[key] === 'string' && entity[key] ? (entity[key] as string) : null;
        const label = f === 'background' ? 'Background' : 'Cover';
        return (
          <div className="details-image-row" key={f}>
            {id ? <Thumb imageId={id} /> : <span className="details-thumb details-thumb--none"><Icon name="image" size={18} /></span>}
            <span className="details-image-row__label">{label}</span>
            <FButton size="sm" variant="outline" text={id ? 'Change' : 'Pick'} onClick={() => openImagePicker({
              title: f === 'background' ? 'Pick background image' : 'Pick cover image',
              initialFolderId: startFolder,
              onSelect: (image) => write(`${label.toLowerCase()} image`, () => ({ [key]: image.id })),
            })} />
            {id && <IconButton icon="close" size="sm" ariaLabel={`Clear ${label.toLowerCase()} image`} tooltip={`Clear ${label.toLowerCase()} image`} onClick={() => write(`${label.toLowerCase()} image`, () => ({ [key]: null }))} />}
          </div>
        );
      })}
    </div>
  );
}

type IconMode = 'default' | 'emoji' | 'cover';

export function SidebarAppearanceSection({ entity, showHeading = true }: { entity: Entity; showHeading?: boolean }) {
  const write = useRewrite(entity);
  const custom = parseCustomization(entity.customization);
  const icon = custom.icon as { mode: 'cover' } | { mode: 'emoji'; char: string } | undefined;
  const mode: IconMode = icon?.mode ?? 'default';
  const char = icon?.mode === 'emoji' ? icon.char : null;
  const background = (custom.background as 'colorLabel' | 'image' | undefined) ?? 'none';
  const kindWord = entity.kind === 'directory' ? 'folder' : 'canvas';
  const [picking, setPicking] = useState(false);
  const emojiButton = useRef<HTMLButtonElement>(null);
  const change = (next: (c: Record<string, unknown>) => Record<string, unknown>) =>
    write('appearance', (fresh) => ({ customization: JSON.stringify(next(parseCustomization(fresh.customization))) }));
  const setMode = (m: IconMode) => {
    if (m === mode) return;
    change((c) => {
      const out = { ...c };
      if (m === 'default') delete out.icon;
      else if (m === 'cover') out.icon = { mode: 'cover' };
      else {
        const e = char ?? (typeof c.emojiChar === 'string' && c.emojiChar ? c.emojiChar : DEFAULT_EMOJI);
        out.icon = { mode: 'emoji', char: e };
        out.emojiChar = e;
      }
      return out;
    });
  };
  const setEmoji = (e: string | null) => change((c) => {
    const out = { ...c };
    if (e === null) delete out.icon;
    else { out.icon = { mode: 'emoji', char: e }; out.emojiChar = e; }
    return out;
  });
  const setBackground = (b: string) => change((c) => {
    const out = { ...c };
    if (b === 'none') delete out.background; else out.background = b;
    return out;
  });
  const hasCover = typeof entity.coverImageId === 'string' && entity.coverImageId !== '';
  const hasLabel = typeof entity.colorLabel === 'string' && entity.colorLabel !== '';
  const hasBackgroundImage = typeof entity.backgroundImageId === 'string' && entity.backgroundImageId !== '';
  const backgrounds = entity.kind === 'directory'
    ? [{ value: 'none', label: 'None' }, { value: 'colorLabel', label: 'Color' }, { value: 'image', label: 'Image' }]
    : [{ value: 'none', label: 'None' }, { value: 'colorLabel', label: 'Color' }];
  return (
    <div className="details-stack" data-testid="sidebar-appearance">
      {showHeading && <h4 className="details-subheading">Sidebar Appearance</h4>}
      <span className="details-field__label">Icon</span>
      <SegmentedControl<IconMode> ariaLabel="Icon" value={mode} onValueChange={setMode}
        options={[{ value: 'default', label: 'Default' }, { value: 'emoji', label: 'Emoji' }, { value: 'cover', label: 'Cover' }]} />
      {mode === 'emoji' && (
        <div className="details-emoji-row">
          <button ref={emojiButton} type="button" className={`details-emoji${char ? '' : ' is-faded'}`} aria-label="Change emoji" aria-expanded={picking} onClick={() => setPicking((p) => !p)}>{char ?? DEFAULT_EMOJI}</button>
          {char && <FButton size="sm" variant="ghost" text="Clear" onClick={() => setEmoji(null)} />}
        </div>
      )}
      {mode === 'emoji' && picking && <EmojiPickerPopup value={char} onChange={(e) => { setEmoji(e); setPicking(false); emojiButton.current?.focus(); }} onClose={() => { setPicking(false); emojiButton.current?.focus(); }} />}
      {mode === 'cover' && !hasCover && <p className="details-note">Set a cover image above to display it on the {kindWord}’s tree row.</p>}
      <span className="details-field__label">Background</span>
      <SegmentedControl ariaLabel="Background" value={background} onValueChange={setBackground} options={backgrounds} />
      {background === 'colorLabel' && !hasLabel && <p className="details-note">Set a color label in Quick Actions above to enable this background.</p>}
      {background === 'image' && !hasBackgroundImage && <p className="details-note">Set a background image above to display it on the {kindWord}’s tree row.</p>}
    </div>
  );
}

// The picker's width is its line of buttons plus 12 px padding and a 16 px scroll bar.
const EMOJI_PER_LINE = 8;
const EMOJI_CHROME = 28;

/** Button size that keeps eight emoji a line inside `width` (36 px when there is room). */
export function emojiButtonSizeFor(width: number): number {
  if (!Number.isFinite(width) || width <= 0) return 36;
  return Math.max(20, Math.min(36, Math.floor((width - EMOJI_CHROME) / EMOJI_PER_LINE)));
}

/** The emoji picker, its library and data loaded on first use. */
export function EmojiPickerPopup({ value, onChange, onClose }: { value: string | null; onChange: (emoji: string) => void; onClose?: () => void }) {
  const host = useRef<HTMLDivElement>(null);
  const [ready, setReady] = useState(false);
  const [shown, setShown] = useState(false);
  const theme = userStore((s) => s.user?.preferences?.theme);
  const pick = useRef(onChange);
  pick.current = onChange;
  const [button, setButton] = useState(36);
  // A narrow sidebar gets smaller buttons rather than a picker cut at its edge.
  useLayoutEffect(() => {
    const box = host.current?.parentElement;
    if (!box) return undefined;
    const fit = () => setButton(emojiButtonSizeFor(box.clientWidth));
    fit();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const ro = new ResizeObserver(fit);
    ro.observe(box);
    return () => ro.disconnect();
  }, []);
  useEffect(() => {
    let live = true;
    void Promise.all([import('emoji-mart'), import('@emoji-mart/data')]).then(([mart, data]) => {
      if (!live || !host.current) return;
      const picker = new mart.Picker({
        emojiButtonSize: button,
        emojiSize: Math.round(button * 2 / 3),
        data: data.default,
        theme: theme === 'light' || theme === 'dark' ? theme : 'auto',
        previewPosition: 'none',
        navPosition: 'bottom',
        perLine: 8,
        onEmojiSelect: (e: { native?: string }) => { if (e.native) pick.current(e.native); },
      });
      host.current.replaceChildren(picker as unknown as Node);
      setReady(true);
    }, (error: unknown) => logger.error('[Details] Emoji picker failed to load:', error));
    const t = setTimeout(() => setShown(true), 300);
    return () => { live = false; clearTimeout(t); };
  }, [theme, button]);
  return (
    <div className={`emoji-popup${shown ? ' is-shown' : ''}`} data-testid="emoji-picker" data-value={value ?? ''} data-button-size={button}
      onKeyDown={(e) => { if (e.key === 'Escape') { e.stopPropagation(); onClose?.(); } }}>
      {!ready && <span className="muted">Loading...</span>}
      <div ref={host} />
    </div>
  );
}
