import { describe, expect, it } from 'vitest';
import { buildFeedbackRecord, canSend, isValidEmail, validateFeedbackRecord } from './feedbackRecord';

describe('the feedback record', () => {
  it.each([
    ['', true],
    ['   ', true],
    ['ann@example.org', true],
    [' ann@example.org ', true],
    ['a@b.co', true],
    ['a@b.c', false],
    ['a@b.cd.e', false],
    ['a@b', false],
    ['@b.com', false],
    ['a b@c.de', false],
    ['a@@b.de', false],
    ['a@b.de.', false],
  ])('email %j valid: %s', (email, valid) => {
    expect(isValidEmail(email)).toBe(valid);
  });

  it('trims every text and leaves out empty optional ones', () => {
    const record = buildFeedbackRecord({ category: 'bug', message: '  It broke\n ', email: '   ', discord: ' ann ' }, '1.3.1', 'linux');
    expect(record).toEqual({ category: 'bug', message: 'It broke', discord: 'ann', appVersion: '1.3.1', os: 'linux' });
    expect(validateFeedbackRecord(record)).toBeNull();
    const withEmail = buildFeedbackRecord({ category: 'general', message: 'Hi', email: ' a@b.co ', discord: '' }, '1.3.1', 'linux');
    expect(withEmail.email).toBe('a@b.co');
    expect('discord' in withEmail).toBe(false);
  });

  it.each([
    [{ category: 'general', message: '', appVersion: '1', os: 'linux' }, 'Message is required'],
    [{ category: 'praise', message: 'x', appVersion: '1', os: 'linux' }, 'Invalid category'],
    [{ category: 'bug', message: 'x', email: 'a@b.c', appVersion: '1', os: 'linux' }, 'Invalid email address'],
    [{ category: 'feature', message: 'x', appVersion: '1', os: 'linux' }, null],
  ])('validates %j', (record, problem) => {
    expect(validateFeedbackRecord(record as Parameters<typeof validateFeedbackRecord>[0])).toBe(problem);
  });

  it('a blank message, or one being sent, cannot be sent', () => {
    expect(canSend('   \n\t', false)).toBe(false);
    expect(canSend('Hello', true)).toBe(false);
    expect(canSend(' Hello ', false)).toBe(true);
  });
});
