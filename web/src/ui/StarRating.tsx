// Five stars; hovering previews, clicking the current value clears it.
import { useState } from 'react';
import { Icon } from './icons';

export interface StarRatingProps {
  value: number | null | undefined;
  onChange: (value: number | null) => void;
  /** Several items with different ratings: no star is filled until hovered. */
  mixed?: boolean;
  disabled?: boolean;
  size?: number;
}

export function StarRating({ value, onChange, mixed, disabled, size = 18 }: StarRatingProps) {
  const [hover, setHover] = useState<number | null>(null);
  const current = typeof value === 'number' && value >= 1 && value <= 5 ? Math.round(value) : null;
  const shown = hover ?? (mixed ? 0 : current ?? 0);
  return (
    <div className={`star-rating${mixed ? ' star-rating-mixed' : ''}`} role="group" aria-label="Rating" onMouseLeave={() => setHover(null)}>
      {[1, 2, 3, 4, 5].map((n) => (
        <button
          key={n}
          type="button"
          className={`star-rating-star${n <= shown ? ' is-filled' : ''}`}
          aria-label={`Rate ${n} out of 5`}
          aria-pressed={!mixed && current !== null && n <= current}
          disabled={disabled}
          onMouseEnter={() => setHover(n)}
          onFocus={() => setHover(n)}
          onBlur={() => setHover(null)}
          onClick={() => onChange(!mixed && current === n ? null : n)}
        >
          <Icon name={n <= shown ? 'starSolid' : 'star'} size={size} />
        </button>
      ))}
    </div>
  );
}
