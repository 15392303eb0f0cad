import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../../test/fakeBridge';
import { resetFakeBackend } from '../../../test/fakeBackend';
import { bugReportMessage, readSystemFacts, systemInfoText, type SystemFacts } from './systemInfo';

vi.mock('../../../platform/invoke', () => fakeInvokeModule());
vi.mock('./hostInfo', () => ({
  appVersion: async () => '3.1.0',
  osFacts: async () => ({ platform: 'linux', version: '6.1.0', arch: 'x86_64' }),
}));

const FACTS: SystemFacts = {
  appVersion: '3.1.0', os: { platform: 'linux', version: '6.1.0', arch: 'x86_64' },
  usedRamMb: 12034, totalRamMb: 15890, freeRamMb: 3856, workspaces: 2, files: 20512, logDir: '/home/u/.local/share/lumora/logs',
};

describe('system info', () => {
  beforeEach(() => {
    resetFakeBackend();
    bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
  });

  it('has its lines in order, the log line only when the folder is known', () => {
    expect(systemInfoText(FACTS, 'en-US')).toBe([
      'lumora 3.1.0', 'OS: linux 6.1.0 (x86_64)', 'RAM: 12,034 / 15,890 MB used (3,856 MB free)', 'Workspaces: 2', 'Total files: 20,512',
      'Logs: /home/u/.local/share/lumora/logs',
    ].join('\n'));
    expect(systemInfoText({ ...FACTS, logDir: null }, 'en-US').split('\n')).toHaveLength(5);
    expect(systemInfoText({ ...FACTS, logDir: null }, 'en-US')).not.toContain('Logs:');
  });

  it('fences the system info in the bug report, and asks only the question without it', () => {
    expect(bugReportMessage('lumora 3.1.0\nOS: linux')).toBe('What happened?\n\n---\n```\nlumora 3.1.0\nOS: linux\n```');
    expect(bugReportMessage(null)).toBe('What happened?');
  });

  it('sums the file counts of the workspaces, and reads a failed workspace list as none', async () => {
    bridge.on('get_system_info', () => ({ totalRamMb: 100, freeRamMb: 40, usedRamMb: 60, appVersion: '3.1.0' }));
    bridge.on('db_get_many_workspace', () => [{ id: 'a', fileCount: 10 }, { id: 'b', fileCount: 5 }, { id: 'c' }]);
    const facts = await readSystemFacts('/logs');
    expect(facts).toMatchObject({ workspaces: 3, files: 15, usedRamMb: 60, totalRamMb: 100, freeRamMb: 40, appVersion: '3.1.0', logDir: '/logs' });

    resetFakeBackend();
    bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
    bridge.on('get_system_info', () => ({ totalRamMb: 100, freeRamMb: 40, usedRamMb: 60, appVersion: '3.1.0' }));
    bridge.on('db_get_many_workspace', () => { throw 'profile database closed'; });
    expect(await readSystemFacts(null)).toMatchObject({ workspaces: 0, files: 0, logDir: null });
  });
});
