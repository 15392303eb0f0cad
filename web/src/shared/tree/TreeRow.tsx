// One row of a folder tree: indentation by depth, chevron, icon, label,
// badge and hover actions; optionally a checkbox row.
import { useRef, useState, type ReactNode } from 'react';
import { userStore } from '../../stores/userStore';
import { Icon } from '../../ui/icons';
import { rowGeometry, type IndentMode } from './treeModel';

export interface TreeRowProps {
  icon?: ReactNode;
  customIcon?: ReactNode;
  onToggle?: () => void;
  onSelect?: () => void;
  selected?: boolean;
  checkbox?: boolean | 'mixed';
  expanded?: boolean;
  expandable?: boolean;
  className?: string;
  children: ReactNode;
  label?: string;
  badge?: ReactNode;
  actions?: ReactNode;
  depth: number;
  onContextMenu?: (e: React.MouseEvent) => void;
  backgroundImageUrl?: string;
  backgroundColorHex?: string;
  disabled?: boolean;
  title?: string;
  testId?: string;
}

function usePrefs(): { mode: IndentMode; size: number; guides: boolean; inline: boolean } {
  const p = userStore((s) => s.user?.preferences as Record<string, unknown> | undefined);
  const size = typeof p?.treeIndentSize === 'number' && p.treeIndentSize > 0 ? p.treeIndentSize : 14;
  return { mode: p?.treeIndentMode === 'flat' ? 'flat' : 'decaying', size, guides: p?.treeIndentGuides === true, inline: p?.treeChevronMode === 'inline' };
}

export function TreeRow(p: TreeRowProps) {
  const prefs = usePrefs();
  const hasCheckbox = p.checkbox !== undefined;
  const inline = prefs.inline || hasCheckbox;
  const g = rowGeometry(p.depth, { mode: prefs.mode, size: prefs.size, inline, expandable: Boolean(p.expandable), guides: prefs.guides });
  const [touched, setTouched] = useState(false);
  const [tip, setTip] = useState<string | undefined>(undefined);
  const labelRef = useRef<HTMLSpanElement>(null);
  const showChevron = Boolean(p.expandable && p.onToggle);
  const bg: React.CSSProperties = {};
  if (p.backgroundImageUrl) bg.backgroundImage = `url("${p.backgroundImageUrl}")`;
  else if (p.backgroundColorHex) bg.background = `color-mix(in srgb, ${p.backgroundColorHex} ${p.selected ? 30 : 15}%, transparent)`;

  const measure = () => {
    setTouched(true);
    const el = labelRef.current;
    setTip(el && el.scrollWidth > el.clientWidth ? el.textContent ?? undefined : undefined);
  };

  return (
    <div
      className={`tree-row${p.selected ? ' tree-row-selected' : ''}${inline ? ' tree-row-inline' : ''}${p.disabled ? ' tree-row-disabled' : ''}${p.className ? ' ' + p.className : ''}`}
      onMouseEnter={measure}
      onFocusCapture={measure}
      onContextMenu={p.onContextMenu ? (e) => { e.preventDefault(); e.stopPropagation(); p.onContextMenu!(e); } : undefined}
      data-testid={p.testId ?? 'tree-row'}
      data-depth={p.depth}
    >
      {p.backgroundImageUrl && <span className="tree-row-bgimage" style={bg} aria-hidden />}
      {!p.backgroundImageUrl && p.backgroundColorHex && <span className="tree-row-bgcolor" style={bg} aria-hidden />}
      {g.guides.map((x) => <span key={x} className="tree-guide" style={{ left: x }} aria-hidden />)}
      <button
        type="button"
        className="tree-row-main"
        style={{ paddingLeft: g.paddingLeft }}
        onClick={p.onSelect}
        title={tip ?? p.title}
        disabled={p.disabled}
        {...(hasCheckbox
          ? { role: 'checkbox', 'aria-checked': p.checkbox === 'mixed' ? 'mixed' as const : Boolean(p.checkbox) }
          : { 'aria-current': p.selected ? ('page' as const) : undefined })}
        aria-expanded={p.expandable ? Boolean(p.expanded) : undefined}
      >
        {hasCheckbox && (
          <span className={`tree-check${p.checkbox ? ' tree-check-on' : ''}`} aria-hidden>
            {p.checkbox === 'mixed' ? <Icon name="minus" size={12} /> : p.checkbox ? <Icon name="check" size={12} /> : null}
          </span>
        )}
        <span className={`tree-icon${showChevron && !inline ? ' tree-icon-fades' : ''}`} aria-hidden>{p.customIcon ?? p.icon}</span>
        <span ref={labelRef} className="tree-label">{p.children}</span>
      </button>
      {p.badge !== undefined && p.badge !== null && <span className="tree-badge">{p.badge}</span>}
      {showChevron && (
        <button
          type="button"
          className={`tree-chevron${inline ? ' tree-chevron-inline' : ''}`}
          style={{ left: g.chevronLeft }}
          aria-label={`${p.expanded ? 'Collapse' : 'Expand'} ${p.label ?? ''}`.trim()}
          tabIndex={-1}
          onClick={(e) => { e.stopPropagation(); p.onToggle!(); }}
        >
          <Icon name={p.expanded ? 'chevronDown' : 'chevronRight'} size={14} />
        </button>
      )}
      {touched && p.actions && <span className="tree-actions">{p.actions}</span>}
    </div>
  );
}
