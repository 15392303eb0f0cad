// Settings layout: titled sections of label/control rows.
import type { ReactNode } from 'react';

export function SettingsSection({ title, description, children }: { title: ReactNode; description?: ReactNode; children: ReactNode }) {
  return (
    <section className="settings-section">
      <h3 className="section-title">{title}</h3>
      {description && <p className="settings-section-description">{description}</p>}
      <div className="settings-rows">{children}</div>
    </section>
  );
}

export interface SettingsRowProps {
  label: ReactNode;
  description?: ReactNode;
  /** Extra content under the label and description. */
  children?: ReactNode;
  control?: ReactNode;
  /** Lets the control drop below the label when the row is narrow. */
  controlWraps?: boolean;
}

export function SettingsRow({ label, description, children, control, controlWraps = false }: SettingsRowProps) {
  const classes = ['settings-row'];
  if (description || children) classes.push('settings-row-top');
  if (controlWraps) classes.push('settings-row-wraps');
  return (
    <div className={classes.join(' ')}>
      <div className="settings-row-text">
        <div className="settings-row-label">{label}</div>
        {description && <div className="settings-row-description">{description}</div>}
        {children}
      </div>
      {control !== undefined && <div className="settings-row-control">{control}</div>}
    </div>
  );
}
