import { describe, expect, it } from 'vitest';
import { FIXED_SIZE_ATTR, insideFixedSize, pictureLoadsThatMeasure } from './ScrollArea';

describe('scroll area: changes that cannot move the scrollbars', () => {
  document.body.innerHTML = `<div id="content"><p id="text">x</p><img id="outside"><div id="box" ${FIXED_SIZE_ATTR}=""><div id="cell"><img id="inside"></div></div></div>`;
  const el = (id: string) => document.getElementById(id)!;
  const record = (type: MutationRecordType, target: Node) => ({ type, target } as unknown as MutationRecord);

  it.each([
    ['tiles added to or removed from the fixed box', 'childList', 'box', true],
    ['a tile moved inside it', 'attributes', 'cell', true],
    ['text changed inside it', 'characterData', 'inside-text', true],
    ['the fixed box resized', 'attributes', 'box', false],
    ['a change beside the box', 'childList', 'content', false],
    ['an attribute beside the box', 'attributes', 'text', false],
  ] as const)('%s (%s on #%s): ignored %s', (_name, type, id, ignored) => {
    const target = id === 'inside-text' ? el('cell').appendChild(document.createTextNode('a')) : el(id);
    expect(insideFixedSize(record(type, target))).toBe(ignored);
  });

  it('re-measures on picture loads outside fixed boxes only', () => {
    expect(pictureLoadsThatMeasure).toHaveLength(1);
    const [selector, event] = pictureLoadsThatMeasure[0]!;
    expect(event).toBe('load');
    expect(el('outside').matches(selector)).toBe(true);
    expect(el('inside').matches(selector)).toBe(false);
  });
});
