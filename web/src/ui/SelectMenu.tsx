// Drop-down select: a trigger and a floating list at the trigger's width.
import { autoUpdate, FloatingPortal, offset, size, useFloating, type Middleware } from '@floating-ui/react';
import { AnimatePresence, motion, useIsPresent } from 'motion/react';
import { useEffect, useId, useRef, useState, type CSSProperties, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { Icon } from './icons';

export interface SelectItem<V> {
  display: ReactNode;
  key: string;
  value: V;
}

export interface SelectMenuProps<V> {
  items: SelectItem<V>[];
  value: V | undefined;
  onChange: (value: V) => void;
  renderTrigger?: (selected: SelectItem<V> | undefined, open: boolean) => ReactNode;
  title?: ReactNode;
  description?: ReactNode;
  disabled?: boolean;
  placeholder?: string;
  zIndex?: number;
  ariaLabel?: string;
}

export const LIST_GAP = 4;

/**
 * Below the trigger unless the list does not fit there and does fit above;
 * when it fits on neither side it still opens below.
 */
export function selectMenuSide(triggerTop: number, triggerBottom: number, listHeight: number, viewportHeight: number): 'bottom' | 'top' {
  const below = viewportHeight - triggerBottom - LIST_GAP;
  const above = triggerTop - LIST_GAP;
  return below < listHeight && above > listHeight ? 'top' : 'bottom';
}

const chooseSide: Middleware = {
  name: 'chooseSide',
  fn({ placement, elements, rects }) {
    const box = elements.reference.getBoundingClientRect();
    const side = selectMenuSide(box.top, box.bottom, rects.floating.height, window.innerHeight);
    const wanted = side === 'top' ? 'top-start' : 'bottom-start';
    return wanted === placement ? {} : { reset: { placement: wanted } };
  },
};

export function SelectMenu<V>({
  items, value, onChange, renderTrigger, title, description, disabled = false, placeholder = 'Select an option', zIndex = 200, ariaLabel,
}: SelectMenuProps<V>) {
  const [open, setOpen] = useState(false);
  // Opened from the keyboard: focus goes into the list.
  const [keyboardOpen, setKeyboardOpen] = useState(false);
  const listId = useId();
  const { refs, floatingStyles, placement } = useFloating({
    open,
    strategy: 'fixed',
    // left/top positioning: the open animation owns the transform.
    transform: false,
    placement: 'bottom-start',
    whileElementsMounted: autoUpdate,
    middleware: [
      offset(LIST_GAP),
      size({
        apply({ rects, elements }) {
          elements.floating.style.width = `${rects.reference.width}px`;
        },
      }),
      chooseSide,
    ],
  });
  const selected = items.find((i) => Object.is(i.value, value));

  // Mouse presses outside close the list; Escape closes only the list (not an
  // overlay beneath it) and takes focus away.
  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      const target = e.target as Node;
      if (refs.domReference.current?.contains(target) || refs.floating.current?.contains(target)) return;
      setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
      (document.activeElement as HTMLElement | null)?.blur?.();
    };
    document.addEventListener('mousedown', onPress, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [open, refs]);

  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  const toggle = () => {
    if (disabled) return;
    setKeyboardOpen(false);
    setOpen((o) => !o);
  };
  const openFromKeys = (e: ReactKeyboardEvent<HTMLElement>) => {
    if (disabled || (e.key !== 'ArrowDown' && e.key !== 'ArrowUp')) return;
    e.preventDefault();
    setKeyboardOpen(true);
    setOpen(true);
  };
  const setTrigger = (el: HTMLElement | null) => refs.setReference(el);
  const choose = (item: SelectItem<V>) => {
    setOpen(false);
    onChange(item.value);
  };

  const trigger = renderTrigger ? (
    <div
      ref={setTrigger}
      role="button"
      tabIndex={disabled ? -1 : 0}
      aria-haspopup="listbox"
      aria-expanded={open}
      aria-controls={open ? listId : undefined}
      aria-disabled={disabled || undefined}
      aria-label={ariaLabel}
      className="select-custom-trigger"
      onClick={toggle}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          toggle();
        } else openFromKeys(e);
      }}
    >
      {renderTrigger(selected, open)}
    </div>
  ) : (
    <button
      ref={setTrigger}
      type="button"
      className="select-trigger"
      aria-haspopup="listbox"
      aria-expanded={open}
      aria-controls={open ? listId : undefined}
      aria-label={ariaLabel}
      disabled={disabled}
      onClick={toggle}
      onKeyDown={openFromKeys}
    >
      <span className={selected ? 'select-value' : 'select-value muted'}>{selected ? selected.display : placeholder}</span>
      <Icon name="chevronDown" />
    </button>
  );

  return (
    <div className="select">
      {title && <div className="select-title">{title}</div>}
      {trigger}
      {description && <div className="field-description">{description}</div>}
      <FloatingPortal>
        <AnimatePresence>
          {open && (
            <SelectPanel
              setFloating={refs.setFloating}
              style={{ ...floatingStyles, zIndex }}
              side={placement.startsWith('top') ? 'top' : 'bottom'}
              listId={listId}
              items={items}
              selectedKey={selected?.key}
              onChoose={choose}
              focusList={keyboardOpen}
            />
          )}
        </AnimatePresence>
      </FloatingPortal>
    </div>
  );
}

interface SelectPanelProps<V> {
  setFloating: (el: HTMLElement | null) => void;
  style: CSSProperties;
  side: 'top' | 'bottom';
  listId: string;
  items: SelectItem<V>[];
  selectedKey: string | undefined;
  onChoose: (item: SelectItem<V>) => void;
  focusList: boolean;
}

function moveFocus(list: HTMLElement | null, step: number): void {
  const options = Array.from(list?.querySelectorAll<HTMLElement>('[role="option"]') ?? []);
  if (options.length === 0) return;
  const at = options.indexOf(document.activeElement as HTMLElement);
  options[(at + step + options.length) % options.length]?.focus();
}

function SelectPanel<V>({ setFloating, style, side, listId, items, selectedKey, onChoose, focusList }: SelectPanelProps<V>) {
  // While it fades out the list is gone for pointers and assistive technology.
  const present = useIsPresent();
  const listRef = useRef<HTMLUListElement>(null);
  useEffect(() => {
    if (!focusList) return;
    const list = listRef.current;
    (list?.querySelector<HTMLElement>('[aria-selected="true"]') ?? list?.querySelector<HTMLElement>('[role="option"]'))?.focus();
  }, [focusList]);
  return (
    <motion.div
      ref={setFloating}
      className={present ? 'select-float' : 'select-float select-float-closing'}
      style={style}
      data-side={side}
      aria-hidden={present ? undefined : true}
      initial={{ opacity: 0, scale: 0.95 }}
      animate={{ opacity: 1, scale: 1 }}
      exit={{ opacity: 0, scale: 0.95 }}
      transition={{ duration: 0.1 }}
    >
      <ul
        ref={listRef}
        id={present ? listId : undefined}
        role={present ? 'listbox' : undefined}
        className="select-list"
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            moveFocus(listRef.current, e.key === 'ArrowDown' ? 1 : -1);
          }
        }}
      >
        {items.map((item) => {
          const isSelected = selectedKey === item.key;
          return (
            <li
              key={item.key}
              role={present ? 'option' : undefined}
              aria-selected={present ? isSelected : undefined}
              tabIndex={-1}
              className="select-option"
              onClick={() => onChoose(item)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' || e.key === ' ') {
                  e.preventDefault();
                  onChoose(item);
                }
              }}
            >
              <span className="select-option-text">{item.display}</span>
              {isSelected && <Icon name="check" />}
            </li>
          );
        })}
      </ul>
    </motion.div>
  );
}
