// A group's members in a small popup: a grid of thumbnails that open the
// member, and "Open full view", which hands the group to the group sheet.
import type { Entity } from '../../libs/schema';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { groupSheetStore } from '../../stores/groupStores';
import { previewStore } from '../../stores/previewStore';
import { FButton } from '../../ui/controls';
import { ItemThumb, labelOf, openItem } from '../items';
import { useGroupMembers } from '../items';
import { formatCount } from '../../libs/format';

export const groupTitle = (name: string | null | undefined, memberCount: number): string => (name && name.trim() ? name : `Group of ${memberCount}`);

export function GroupMembersPopup({ containerId, groupName, memberCount }: { containerId: string; groupName: string | null; memberCount: number }) {
  const { members, isLoading } = useGroupMembers(containerId);
  const close = () => contextMenuStore.getState().closeMenu();
  const open = (e: Entity) => { close(); openItem(e); };
  return (
    <div className="linked-popup" data-testid="group-members-popup">
      <div className="linked-popup__head">
        <span className="linked-popup__title" title={groupTitle(groupName, memberCount)}>{groupTitle(groupName, memberCount)}</span>
        <span className="linked-popup__count">{memberCount === 1 ? '1 item' : `${formatCount(memberCount)} items`}</span>
      </div>
      {isLoading && members.length === 0 ? <p className="linked-popup__empty">Loading...</p>
        : members.length === 0 ? <p className="linked-popup__empty">No members.</p> : (
          <div className="linked-popup__grid">
            {members.map((e) => (
              <button key={e.id} type="button" className="linked-popup__tile" title={labelOf(e)} aria-label={labelOf(e)} onClick={() => open(e)}><ItemThumb entity={e} /></button>
            ))}
          </div>
        )}
      <FButton size="sm" variant="outline" text="Open full view" disabled={members.length === 0} onClick={() => {
        close();
        previewStore.getState().close();
        groupSheetStore.getState().open({ containerId, memberIds: members.map((m) => m.id), groupName: groupName ?? '' });
      }} />
    </div>
  );
}

export function openGroupMembersPopup(anchor: HTMLElement, g: { containerId: string; name: string | null; memberCount: number }): void {
  const r = anchor.getBoundingClientRect();
  contextMenuStore.getState().openMenu(<GroupMembersPopup containerId={g.containerId} groupName={g.name} memberCount={g.memberCount} />, r.left, r.bottom + 6, `group-members-popup-${g.containerId}`);
}
