import { configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Entity } from '../../libs/schema';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { toast } from '../../ui/toast';
import { row, ROOT, setUpLibrary, WS, type Library } from '../../shared/items/library.testkit';
import { eachLimited } from '../../libs/async';
import { BulkRename, needsTwoPasses, plannedNames, planProblem, runRenames, TEMP_MARK, type RenameOne } from './BulkRename';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
vi.mock('../../ui/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), neutral: vi.fn(), action: vi.fn(), dismiss: vi.fn() } }));
configure({ asyncUtilTimeout: 5000 });

let lib: Library;
beforeEach(() => {
  vi.mocked(toast.success).mockClear();
  lib = setUpLibrary([
    row('a', 'file', '/', 'a.jpg', { fileType: 'image' }),
    row('b', 'file', '/', 'b.png', { fileType: 'image' }),
    row('c', 'file', '/', 'c.jpg', { fileType: 'image' }),
    row('d', 'directory', '/', 'folder.v2'),
    row('taken', 'file', '/', 'shot.jpg', { fileType: 'image' }),
    row('s', 'file', '/sub', 'x.jpg', { fileType: 'image' }),
  ]);
});

describe('planned names', () => {
  const item = (name: string, kind = 'file') => ({ kind, name } as Entity);
  it.each<[string, Entity[], string, string[]]>([
    ['one file keeps its extension', [item('a.jpg')], 'new', ['new.jpg']],
    ['a folder has no extension', [item('folder.v2', 'directory')], 'new', ['new']],
    ['a leading dot is no extension', [item('.hidden')], 'x', ['x']],
    ['three are numbered from 1', [item('a.jpg'), item('b.png'), item('c')], 'shot', ['shot-1.jpg', 'shot-2.png', 'shot-3']],
    ['twelve get two digits', Array.from({ length: 12 }, (_, i) => item(`${i}.jpg`)), 'v', Array.from({ length: 12 }, (_, i) => `v-${String(i + 1).padStart(2, '0')}.jpg`)],
  ])('%s', (_what, items, field, want) => {
    expect(plannedNames(items, field)).toEqual(want);
  });

  it('two passes only when a new name is held by another selected item in the same folder', () => {
    const [a, b, s] = [lib.rows.get('a')!, lib.rows.get('b')!, lib.rows.get('s')!];
    expect(needsTwoPasses([a, b], [{ entity: a, name: 'b.png' }, { entity: b, name: 'a.jpg' }])).toBe(true);
    expect(needsTwoPasses([a, b], [{ entity: a, name: 'z.jpg' }])).toBe(false);
    expect(needsTwoPasses([a, s], [{ entity: s, name: 'a.jpg' }])).toBe(false);
  });
});

describe('runRenames', () => {
  it('a failure in the temporary pass still finishes the items that got there, then reports it', async () => {
    const [a, b, c] = ['a', 'b', 'c'].map((id) => lib.rows.get(id)!) as [Entity, Entity, Entity];
    const calls: string[] = [];
    const renameOne = vi.fn(async (e: Entity, name: string) => {
      calls.push(`${String(e.name)}>${name}`);
      if (e.id === 'b' && name.includes(TEMP_MARK)) throw new Error('busy');
    });
    const plan = [{ entity: a, name: 'b.png' }, { entity: b, name: 'c.jpg' }, { entity: c, name: 'a.jpg' }];
    const progress = vi.fn();
    await expect(runRenames([a, b, c], plan, renameOne, progress)).rejects.toThrow('busy');
    expect(calls).toEqual([`a.jpg>a${TEMP_MARK}.jpg`, `b.png>b${TEMP_MARK}.png`, `a${TEMP_MARK}.jpg>b.png`]);
    expect(progress).toHaveBeenLastCalledWith(1);
  });

  // A folder of names that refuses a rename onto a taken name, as the disk step does.
  const folder = (names: string[], fails: (from: string, to: string) => boolean) => {
    const held = new Set(names);
    const calls: string[] = [];
    const renameOne: RenameOne = async (e, to) => {
      const from = String(e.name);
      calls.push(`${from}>${to}`);
      if (!held.has(from)) throw new Error(`missing ${from}`);
      if (held.has(to)) throw new Error(`taken ${to}`);
      if (fails(from, to)) throw new Error('busy');
      held.delete(from);
      held.add(to);
    };
    return { held, calls, renameOne };
  };
  const three = () => ['a', 'b', 'c'].map((id) => lib.rows.get(id)!).map((e, i) => ({ ...e, name: `${'abc'[i]}.jpg` })) as [Entity, Entity, Entity];
  const rotation = ([a, b, c]: Entity[]) => [{ entity: a!, name: 'b.jpg' }, { entity: b!, name: 'c.jpg' }, { entity: c!, name: 'a.jpg' }];

  it('a failure in the second pass puts every name back, through temporary names where another item took it', async () => {
    const items = three();
    const f = folder(['a.jpg', 'b.jpg', 'c.jpg'], (from, to) => from === `b${TEMP_MARK}.jpg` && to === 'c.jpg');
    await expect(runRenames(items, rotation(items), f.renameOne, vi.fn())).rejects.toThrow('busy');
    expect([...f.held].sort()).toEqual(['a.jpg', 'b.jpg', 'c.jpg']);
    // a had already taken b's name and c a's name: both step aside before b comes back.
    expect(f.calls.slice(6)).toEqual([`b.jpg>a${TEMP_MARK}.jpg`, `a.jpg>c${TEMP_MARK}.jpg`, `b${TEMP_MARK}.jpg>b.jpg`, `a${TEMP_MARK}.jpg>a.jpg`, `c${TEMP_MARK}.jpg>c.jpg`]);
  });

  it('a first-pass failure whose second pass then meets a name still held rolls back too', async () => {
    const [a, b] = three();
    const f = folder(['a.jpg', 'b.jpg'], (from, to) => from === 'b.jpg' && to.includes(TEMP_MARK));
    await expect(runRenames([a, b], [{ entity: a, name: 'b.jpg' }, { entity: b, name: 'a.jpg' }], f.renameOne, vi.fn())).rejects.toThrow('taken b.jpg');
    expect([...f.held].sort()).toEqual(['a.jpg', 'b.jpg']);
  });

  it('names that cannot be put back are named in the error', async () => {
    const items = three();
    const f = folder(['a.jpg', 'b.jpg', 'c.jpg'], (from) => from === `b${TEMP_MARK}.jpg`);
    await expect(runRenames(items, rotation(items), f.renameOne, vi.fn())).rejects.toThrow(`busy; 1 item keeps a temporary name: b${TEMP_MARK}.jpg`);
    expect([...f.held].sort()).toEqual(['a.jpg', `b${TEMP_MARK}.jpg`, 'c.jpg']);
  });
});

describe('a few renames at a time', () => {
  const gate = () => { let open: () => void = () => undefined; const p = new Promise<void>((r) => { open = r; }); return { p, open }; };
  it('runs at most the limit at once, and after a failure starts no more when asked to stop', async () => {
    for (const stop of [true, false]) {
      let running = 0;
      let most = 0;
      const started: number[] = [];
      const gates = Array.from({ length: 8 }, gate);
      const work = eachLimited([0, 1, 2, 3, 4, 5, 6, 7], 3, async (i) => {
        started.push(i);
        running += 1;
        most = Math.max(most, running);
        await gates[i]!.p;
        running -= 1;
        if (i === 1) throw new Error('no');
      }, stop);
      const settled = work.catch((e: Error) => e.message);
      for (const g of gates) { g.open(); await Promise.resolve(); await Promise.resolve(); }
      expect(await settled).toBe('no');
      expect(most).toBe(3);
      expect(started.length).toBe(stop ? 4 : 8);
    }
  });
});

describe('names refused before anything is renamed', () => {
  const at = (id: string, path: string, name: string, kind = 'file') => row(id, kind, path, name);
  it.each<[string, Entity[], string[], string | null]>([
    ['distinct names', [at('a', '/', 'a.jpg'), at('b', '/', 'b.jpg')], ['x-1.jpg', 'x-2.jpg'], null],
    ['a dot-only folder name', [at('d', '/', 'f', 'directory')], ['..'], '".." is not a valid name'],
    ['a slash', [at('a', '/', 'a.jpg')], ['x/y.jpg'], 'Name cannot contain / or \\'],
    ['one name twice in a folder', [at('a', '/p', 'a.jpg'), at('b', '/p', 'b.jpg')], ['x.jpg', 'x.jpg'], '"x.jpg" would be given to 2 items in /p'],
    ['a new name equal to a selected name that stays', [at('a', '/', 'a.jpg'), at('b', '/', 'x.jpg')], ['x.jpg', 'x.jpg'], '"x.jpg" would be given to 2 items in this folder'],
    ['the same name in two folders', [at('a', '/', 'a.jpg'), at('b', '/sub', 'b.jpg')], ['x.jpg', 'x.jpg'], null],
  ])('%s', (_what, items, names, want) => {
    expect(planProblem(items, names)).toBe(want);
  });
});

describe('the dialog on the fake back end', () => {
  const mount = (ids: string[]) => {
    const onCancel = vi.fn();
    render(<BulkRename ids={ids} workspaceId={WS} rootPath={ROOT} onCancel={onCancel} />);
    return onCancel;
  };

  it('numbers three items on disk and in the database, with the preview and the toast', async () => {
    const onCancel = mount(['a', 'b', 'c']);
    const field = await screen.findByLabelText('Base name');
    expect(screen.getByRole('heading', { name: 'Rename 3 items' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Rename 3 items' })).toBeDisabled();
    fireEvent.change(field, { target: { value: 'pic' } });
    expect(screen.getByTestId('bulk-rename-preview').textContent).toBe('Items will be named:pic-1.jpgpic-2.pngpic-3.jpg');
    fireEvent.submit(screen.getByTestId('bulk-rename'));
    await waitFor(() => expect(onCancel).toHaveBeenCalled());
    expect(lib.snapshot().filter((s) => /^[abc]:/.test(s))).toEqual(['a:/|pic-1.jpg', 'b:/|pic-2.png', 'c:/|pic-3.jpg']);
    expect(lib.disk.paths.has(`${ROOT}/pic-2.png`)).toBe(true);
    expect(toast.success).toHaveBeenCalledWith('Renamed 3 items');
  });

  it('files of a folder take one read, one row write and one disk call; a failure midway puts back only the rest', async () => {
    lib.disk.failFrom.add('/b.png');
    bridge.calls.length = 0;
    const onCancel = mount(['a', 'b', 'c']);
    fireEvent.change(await screen.findByLabelText('Base name'), { target: { value: 'x' } });
    fireEvent.submit(screen.getByTestId('bulk-rename'));
    expect(await screen.findByText(/disk refused .*\/b\.png/)).toBeInTheDocument();
    expect(onCancel).not.toHaveBeenCalled();
    expect(lib.snapshot().filter((s) => /^[abc]:/.test(s))).toEqual(['a:/|x-1.jpg', 'b:/|b.png', 'c:/|c.jpg']);
    expect([`${ROOT}/x-1.jpg`, `${ROOT}/b.png`, `${ROOT}/c.jpg`].every((f) => lib.disk.paths.has(f))).toBe(true);
    expect(lib.disk.renameMany).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf('db_get_many_any').length).toBe(1);
    // The write of all three, then the two not renamed put back.
    expect(bridge.callsOf('db_update_many').map((c) => (c.entities as Entity[] | undefined)?.map((e) => e.name) ?? c)).toEqual([['x-1.jpg', 'x-2.png', 'x-3.jpg'], ['b.png', 'c.jpg']]);
  });

  it('swaps two names through temporary names without a clash', async () => {
    lib.rows.set('b', { ...lib.rows.get('b')!, name: 'x-2.jpg' });
    lib.rows.set('a', { ...lib.rows.get('a')!, name: 'x-1.jpg' });
    lib.disk.add(`${ROOT}/x-1.jpg`);
    lib.disk.add(`${ROOT}/x-2.jpg`);
    const onCancel = mount(['b', 'a']);
    fireEvent.change(await screen.findByLabelText('Base name'), { target: { value: 'x' } });
    fireEvent.submit(screen.getByTestId('bulk-rename'));
    await waitFor(() => expect(onCancel).toHaveBeenCalled());
    expect(lib.rows.get('b')!.name).toBe('x-1.jpg');
    expect(lib.rows.get('a')!.name).toBe('x-2.jpg');
    expect(lib.disk.rename.mock.calls.some(([, to]) => String(to).includes(TEMP_MARK))).toBe(true);
  });

  it('refuses a name an unselected file holds before renaming anything', async () => {
    const onCancel = mount(['a']);
    const field = await screen.findByLabelText('Name');
    expect(field).toHaveValue('a');
    fireEvent.change(field, { target: { value: 'shot' } });
    expect(screen.getByTestId('bulk-rename-preview').textContent).toBe('Final name: shot.jpg');
    fireEvent.submit(screen.getByTestId('bulk-rename'));
    expect(await screen.findByText('"shot.jpg" already exists in this folder')).toBeInTheDocument();
    expect(lib.disk.rename).not.toHaveBeenCalled();
    expect(onCancel).not.toHaveBeenCalled();
  });

  it.each([['', 'Name is required'], ['a/b', 'Name cannot contain / or \\']])('%j reads %s', async (value, text) => {
    mount(['a', 'b']);
    fireEvent.change(await screen.findByLabelText('Base name'), { target: { value: 'x' } });
    fireEvent.change(screen.getByLabelText('Base name'), { target: { value } });
    expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it('a failed disk rename keeps the dialog open with the message', async () => {
    lib.disk.failFrom.add('/a.jpg');
    const onCancel = mount(['a']);
    fireEvent.change(await screen.findByLabelText('Name'), { target: { value: 'new' } });
    fireEvent.submit(screen.getByTestId('bulk-rename'));
    expect(await screen.findByText(/disk refused/)).toBeInTheDocument();
    expect(onCancel).not.toHaveBeenCalled();
    expect(lib.rows.get('a')!.name).toBe('a.jpg');
    expect(screen.getByRole('button', { name: 'Rename' })).toBeEnabled();
  });

  it('a failing second pass leaves the old names on disk and in the database, and no temporary file', async () => {
    lib.rows.set('a', { ...lib.rows.get('a')!, name: 'x-1.jpg' });
    lib.rows.set('b', { ...lib.rows.get('b')!, name: 'x-2.jpg' });
    lib.disk.add(`${ROOT}/x-1.jpg`);
    lib.disk.add(`${ROOT}/x-2.jpg`);
    const plain = lib.disk.rename.getMockImplementation()!;
    let refused = false;
    lib.disk.rename.mockImplementation(async (from: string, to: string) => {
      if (!refused && from.includes(TEMP_MARK) && to === `${ROOT}/x-1.jpg`) { refused = true; throw new Error('disk refused the second pass'); }
      await plain(from, to);
    });
    const onCancel = mount(['b', 'a']);
    fireEvent.change(await screen.findByLabelText('Base name'), { target: { value: 'x' } });
    fireEvent.submit(screen.getByTestId('bulk-rename'));
    expect(await screen.findByText('disk refused the second pass')).toBeInTheDocument();
    expect(onCancel).not.toHaveBeenCalled();
    expect([lib.rows.get('a')!.name, lib.rows.get('b')!.name]).toEqual(['x-1.jpg', 'x-2.jpg']);
    expect([...lib.disk.paths].filter((x) => x.includes(TEMP_MARK))).toEqual([]);
    expect(lib.disk.paths.has(`${ROOT}/x-1.jpg`) && lib.disk.paths.has(`${ROOT}/x-2.jpg`)).toBe(true);
  });

  it('ids without a row read as nothing to rename', async () => {
    mount(['gone']);
    expect(await screen.findByText('Nothing here can be renamed.')).toBeInTheDocument();
  });
});
