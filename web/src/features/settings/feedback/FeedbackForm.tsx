// The feedback form: category, message, optional contact. While it sends, the
// overlay it sits in cannot be closed; a sent report closes it, a failed one
// keeps everything typed.
import { useEffect, useId, useRef, useState } from 'react';
import { overlayStack } from '../../../stores/overlayStack';
import { FButton, SegmentedControl, Spinner } from '../../../ui/controls';
import { toast } from '../../../ui/toast';
import { FEEDBACK_CATEGORIES, canSend, isValidEmail, submitFeedback } from './feedbackRecord';
import type { FeedbackCategory } from './feedbackRecord';
import { trapTab } from './trapTab';
import './feedback.css';

export interface FeedbackFormProps {
  initialCategory?: FeedbackCategory | undefined;
  initialMessage?: string | undefined;
  /** Shows "Cancel" (which calls onDone(false)). */
  cancellable?: boolean;
  onDone?: (sent: boolean) => void;
}

export function FeedbackForm({ initialCategory, initialMessage, cancellable = true, onDone }: FeedbackFormProps) {
  const [category, setCategory] = useState<FeedbackCategory>(initialCategory ?? 'general');
  const [message, setMessage] = useState(initialMessage ?? '');
  const [email, setEmail] = useState('');
  const [discord, setDiscord] = useState('');
  const [emailError, setEmailError] = useState<string | undefined>();
  const [sending, setSending] = useState(false);
  const root = useRef<HTMLFormElement>(null);
  const messageField = useRef<HTMLTextAreaElement>(null);
  const ids = { message: useId(), email: useId(), discord: useId(), emailError: useId(), note: useId() };

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    messageField.current?.focus();
    return () => {
      if (before && before.isConnected) before.focus();
    };
  }, []);

  const send = async () => {
    if (!canSend(message, sending)) return;
    if (!isValidEmail(email)) {
      setEmailError('Invalid email address');
      return;
    }
    setSending(true);
    const previous = overlayStack.getState().closeGuard;
    overlayStack.getState().setCloseGuard(() => false);
    try {
      await submitFeedback({ category, message, email, discord });
    } catch {
      overlayStack.getState().setCloseGuard(previous);
      setSending(false);
      toast.error('Failed to send feedback. Please try again.');
      return;
    }
    toast.success('Thank you for your feedback!');
    overlayStack.getState().setCloseGuard(previous);
    onDone?.(true);
  };

  return (
    <form
      ref={root}
      className="feedback-form stack"
      aria-describedby={ids.note}
      noValidate
      onSubmit={(e) => { e.preventDefault(); void send(); }}
      onKeyDown={(e) => { if (e.key === 'Tab' && root.current) trapTab(e, root.current); }}
    >
      <div>
        <h2 className="feedback-title">Send Feedback</h2>
        <p className="feedback-lead muted">Help us improve lumora.</p>
      </div>
      <div className="field">
        <span className="feedback-label" aria-hidden="true">Category</span>
        <SegmentedControl<FeedbackCategory>
          size="md"
          ariaLabel="Category"
          value={category}
          onValueChange={setCategory}
          options={FEEDBACK_CATEGORIES.map((c) => ({ value: c.value, label: c.label, disabled: sending }))}
        />
      </div>
      <div className="field">
        <label htmlFor={ids.message}>Message*</label>
        <div className="field-box">
          <textarea
            ref={messageField}
            id={ids.message}
            className="feedback-message"
            placeholder="Describe your feedback..."
            required
            aria-required="true"
            value={message}
            disabled={sending}
            onChange={(e) => setMessage(e.target.value)}
          />
        </div>
      </div>
      <div className="feedback-contact">
        <div className="field">
          <label htmlFor={ids.email}>Email (optional)</label>
          <div className="field-box">
            <input
              id={ids.email}
              type="email"
              inputMode="email"
              autoComplete="email"
              placeholder="you@example.com"
              value={email}
              disabled={sending}
              aria-invalid={emailError ? true : undefined}
              aria-describedby={emailError ? ids.emailError : undefined}
              onChange={(e) => { setEmail(e.target.value); setEmailError(undefined); }}
            />
          </div>
          {emailError && <span className="field-error" id={ids.emailError} role="alert">{emailError}</span>}
        </div>
        <div className="field">
          <label htmlFor={ids.discord}>Discord (optional)</label>
          <div className="field-box">
            <input
              id={ids.discord}
              autoComplete="off"
              placeholder="username"
              value={discord}
              disabled={sending}
              onChange={(e) => setDiscord(e.target.value)}
            />
          </div>
        </div>
      </div>
      <p className="feedback-note muted" id={ids.note}>We'll only reach out if we need more details about your feedback.</p>
      <div className="feedback-buttons">
        {cancellable && <FButton size="sm" variant="outline" text="Cancel" disabled={sending} onClick={() => onDone?.(false)} />}
        <FButton type="submit" size="sm" variant="primary" disabled={!canSend(message, sending)} aria-busy={sending || undefined}>
          {sending ? <><Spinner size="sm" label="Sending" /> Sending...</> : 'Send Feedback'}
        </FButton>
      </div>
    </form>
  );
}
