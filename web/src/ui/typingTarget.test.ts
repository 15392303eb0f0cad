import { describe, expect, it } from 'vitest';
import { isTypingTarget } from './typingTarget';

function make(html: string): HTMLElement {
  const host = document.createElement('div');
  host.innerHTML = html;
  document.body.replaceChildren(host);
  return host.querySelector('[data-t]') as HTMLElement;
}

describe('isTypingTarget', () => {
  it.each<[string, string, boolean]>([
    ['text input', '<input data-t>', true],
    ['text area', '<textarea data-t></textarea>', true],
    ['select', '<select data-t></select>', true],
    ['editable box', '<div contenteditable="true" data-t></div>', true],
    ['text inside an editable box', '<div contenteditable=""><span data-t>x</span></div>', true],
    ['chip inside an editable box', '<div contenteditable="true"><span contenteditable="false" data-t>#</span></div>', true],
    ['locked box', '<div contenteditable="false" data-t></div>', false],
    ['a role textbox', '<div role="textbox" data-t></div>', true],
    ['button', '<button data-t>b</button>', false],
    ['plain element', '<div data-t></div>', false],
  ])('%s', (_name, html, typing) => {
    expect(isTypingTarget(make(html))).toBe(typing);
  });

  it('the window and nothing are no fields', () => {
    expect(isTypingTarget(window)).toBe(false);
    expect(isTypingTarget(null)).toBe(false);
  });
});
