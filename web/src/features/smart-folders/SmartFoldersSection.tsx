// The navigator's "Smart Folders" section: the list, its create form, the
// row menu with rename and delete, and reordering by drag or keyboard.
import {
  closestCenter, DndContext, KeyboardSensor, PointerSensor, useSensor, useSensors, type DragEndEvent,
} from '@dnd-kit/core';
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { useEffect, useRef, useState } from 'react';
import { useAppNavigation } from '../../frame/useAppNavigation';
import type { SmartFolder } from '../../libs/folderSettings';
import { logger } from '../../libs/logger';
import { addSmartFolder, removeSmartFolder, reorderSmartFolders, updateSmartFolder, useSmartFolders } from '../../libs/useFolderSettings';
import { useAppStore } from '../../stores/appStore';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { navigatorLockGuard } from '../../stores/navigatorLock';
import { overlayStack } from '../../stores/overlayStack';
import { openConfirmDialog } from '../../ui/ConfirmDialog';
import { FButton, TextField, Tooltip } from '../../ui/controls';
import { IconButton } from '../../ui/IconButton';
import { Icon } from '../../ui/icons';
import { toast } from '../../ui/toast';
import { MenuItem } from '../../frame/ContextMenuHost';
import { DEFAULT_SORT } from '../../libs/search/query';
import './smartFolders.css';

const EXPANDED_KEY = 'expanded-smart-folders';
const CREATE_MENU = 'create-smart-folder';

export function NewSmartFolderForm({ onSuccess, onCancel }: { onSuccess: (sf: SmartFolder) => void; onCancel: () => void }) {
  const [name, setName] = useState('');
  const [error, setError] = useState<string | undefined>();
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  useEffect(() => {
    const t = setTimeout(() => setError(name !== '' && name.trim() === '' ? 'Name is required' : undefined), 100);
    return () => clearTimeout(t);
  }, [name]);
  const submit = async () => {
    if (name.trim() === '') { setError('Name is required'); return; }
    if (busy) return;
    setBusy(true);
    try {
      const created = await addSmartFolder({ name: name.trim(), query: '', filters: [], sort: DEFAULT_SORT });
      if (created) onSuccess(created);
    } catch (e) {
      logger.error('[SmartFolders] create failed:', e);
      toast.error('Failed to create smart folder');
      setBusy(false);
    }
  };
  return (
    <form className="sf-form" data-testid="new-smart-folder-form" onSubmit={(e) => { e.preventDefault(); void submit(); }}
      onKeyDown={(e) => { if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); onCancel(); } }}>
      <TextField ref={input} id="new-smart-folder-name" title="Smart folder name" placeholder="New smart folder" autoComplete="off" value={name}
        onChange={(e) => setName(e.target.value)} error={error} />
      <div className="form-buttons">
        <FButton size="sm" variant="outline" type="button" text="Cancel" onClick={onCancel} />
        <FButton size="sm" type="submit" text="Create" disabled={name.trim() === '' || busy} />
      </div>
    </form>
  );
}

/** The create form in a popup at (x, y); a new smart folder opens its page. */
export function openNewSmartFolderForm(x: number, y: number, onCreated?: (sf: SmartFolder) => void): void {
  const close = () => contextMenuStore.getState().closeMenu();
  contextMenuStore.getState().openMenu(
    <div className="sf-popup"><NewSmartFolderForm onCancel={close} onSuccess={(sf) => { close(); onCreated?.(sf); }} /></div>, x, y, CREATE_MENU,
  );
}

export function RenameSmartFolderDialog({ sf, onCancel }: { sf: SmartFolder; onCancel: () => void }) {
  const [name, setName] = useState(sf.name);
  const [saving, setSaving] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => { input.current?.focus(); input.current?.select(); }, []);
  const error = name.trim() === '' ? 'Name is required' : undefined;
  const submit = async () => {
    if (error || saving) return;
    setSaving(true);
    try {
      if (name.trim() !== sf.name) await updateSmartFolder(sf.id, { name: name.trim() });
      onCancel();
    } catch (e) {
      logger.error('[SmartFolders] rename failed:', e);
      toast.error('Failed to rename smart folder');
      setSaving(false);
    }
  };
  return (
    <form className="sf-dialog" role="dialog" aria-label="Rename smart folder" onSubmit={(e) => { e.preventDefault(); void submit(); }}
      onKeyDown={(e) => { if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); onCancel(); } }}>
      <h2>Rename smart folder</h2>
      <TextField ref={input} id="smart-folder-name" title="Name" placeholder="Enter name..." autoComplete="off" value={name} onChange={(e) => setName(e.target.value)} error={error} />
      <div className="form-buttons">
        <FButton size="sm" variant="outline" type="button" text="Cancel" disabled={saving} onClick={onCancel} />
        <FButton size="sm" type="submit" text="Rename" disabled={Boolean(error) || saving} />
      </div>
    </form>
  );
}

function useDeleteSmartFolder() {
  const nav = useAppNavigation();
  return (sf: SmartFolder) => {
    openConfirmDialog({
      title: 'Delete smart folder',
      description: `Are you sure you want to delete "${sf.name}"? This action cannot be undone.`,
      onConfirm: async () => {
        if (nav.currentPage === 'smart-folder' && nav.currentSmartFolderId === sf.id) nav.navigateToPage('dashboard');
        await removeSmartFolder(sf.id);
      },
    });
  };
}

export function SmartFolderMenu({ sf, onDelete }: { sf: SmartFolder; onDelete: (sf: SmartFolder) => void }) {
  return (
    <>
      <MenuItem text="Rename" onSelect={() => {
        overlayStack.getState().push(<div className="sf-dialog-wrap"><RenameSmartFolderDialog sf={sf} onCancel={() => overlayStack.getState().pop()} /></div>);
      }} />
      <MenuItem text="Delete" danger onSelect={() => onDelete(sf)} />
    </>
  );
}

export function SmartFolderRow({ sf, isLocked, isSelected, onSelect, onDelete }: { sf: SmartFolder; isLocked: boolean; isSelected: boolean; onSelect: () => void; onDelete: (sf: SmartFolder) => void }) {
  const sortable = useSortable({ id: 'sf-' + sf.id, disabled: isLocked, data: { type: 'smart-folder-drag', id: sf.id, name: sf.name } });
  const style = { transform: CSS.Transform.toString(sortable.transform), transition: sortable.transition, opacity: sortable.isDragging ? 0.5 : undefined };
  const openMenu = (x: number, y: number, id: string) => contextMenuStore.getState().openMenu(<SmartFolderMenu sf={sf} onDelete={onDelete} />, x, y, id);
  return (
    <li ref={sortable.setNodeRef} style={style} className={`sf-row${isSelected ? ' sf-row--selected' : ''}`} data-testid="smart-folder-row" data-id={sf.id}
      onContextMenu={(e) => { e.preventDefault(); openMenu(e.clientX, e.clientY, `smart-folder-ctx-${sf.id}`); }}>
      <button type="button" className="sf-row__main" aria-current={isSelected ? 'page' : undefined} onClick={onSelect}
        {...sortable.attributes} {...sortable.listeners}
        aria-roledescription="sortable smart folder"
        onKeyDown={(e) => {
          if (e.key === 'Delete') { e.preventDefault(); onDelete(sf); return; }
          if (e.key === 'Enter') { e.preventDefault(); onSelect(); return; }
          sortable.listeners?.onKeyDown?.(e);
        }}>
        <Icon name="smartFolder" size={16} aria-hidden />
        {sf.semantic === true && <Tooltip content="Ranked by meaning"><span className="sf-row__semantic" aria-label="Ranked by meaning" role="img"><Icon name="sparkles" size={12} /></span></Tooltip>}
        <span className="sf-row__name ellipsis">{sf.name}</span>
      </button>
      <IconButton icon="moreHorizontal" size="xs" tooltip="Actions" tooltipAnchor="bottom-right" ariaLabel={`Actions for ${sf.name}`} className="sf-row__actions"
        onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); openMenu(r.left, r.bottom + 2, `smart-folder-options-${sf.id}`); }} />
    </li>
  );
}

export function SmartFoldersSection() {
  const list = useSmartFolders();
  const nav = useAppNavigation();
  const expanded = useAppStore((s) => s.data[EXPANDED_KEY]) !== false;
  const setData = useAppStore((s) => s.setData);
  const locked = navigatorLockGuard((s) => s.isLocked);
  const onDelete = useDeleteSmartFolder();
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 5 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates, keyboardCodes: { start: ['Space'], cancel: ['Escape'], end: ['Space'] } }),
  );
  const create = (x: number, y: number) => openNewSmartFolderForm(x, y, (sf) => nav.navigateToSmartFolder(sf.id));
  const onDragEnd = (e: DragEndEvent) => {
    if (!e.over || e.active.id === e.over.id) return;
    const from = list.findIndex((f) => 'sf-' + f.id === e.active.id);
    const to = list.findIndex((f) => 'sf-' + f.id === e.over!.id);
    if (from < 0 || to < 0) return;
    reorderSmartFolders(from, to).catch((error: unknown) => {
      logger.error('[SmartFolders] reorder failed:', error);
      toast.error('Failed to reorder smart folders');
    });
  };
  const open = expanded && list.length > 0;
  return (
    <section className="sf-section" aria-label="Smart Folders" data-testid="smart-folders-section">
      <div className="sf-section__head">
        <button type="button" className="sf-section__toggle" aria-expanded={list.length > 0 ? open : undefined}
          onClick={(e) => { if (list.length === 0) create(e.clientX, e.clientY); else setData(EXPANDED_KEY, !expanded); }}>
          {list.length > 0 && <Icon name={open ? 'chevronDown' : 'chevronRight'} size={12} aria-hidden />}
          <Icon name="smartFolder" size={16} aria-hidden />
          <span>Smart Folders</span>
          {list.length > 0 && <span className="sf-section__count" aria-label={`${list.length} smart folders`}>{list.length}</span>}
        </button>
        <IconButton icon="plus" size="xs" tooltip="New smart folder" tooltipAnchor="bottom-right"
          onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); create(e.clientX || r.left, e.clientY || r.bottom + 2); }} />
      </div>
      {open && (
        <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
          <SortableContext items={list.map((f) => 'sf-' + f.id)} strategy={verticalListSortingStrategy}>
            <ul className="sf-list" aria-label="Smart folder list">
              {list.map((sf) => (
                <SmartFolderRow key={sf.id} sf={sf} isLocked={locked} onDelete={onDelete}
                  isSelected={nav.currentPage === 'smart-folder' && nav.currentSmartFolderId === sf.id}
                  onSelect={() => nav.navigateToSmartFolder(sf.id)} />
              ))}
            </ul>
          </SortableContext>
        </DndContext>
      )}
    </section>
  );
}
