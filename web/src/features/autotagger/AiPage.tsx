// The Auto Tagger page at "/auto-tag": Setup (models), Configure (tag rules),
// Pipeline (a run, its progress, search by meaning) and Review.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import {
  aiApi, aiQueryKeys, isActiveState, refreshAfterAi, useAiDownloads, useAiPipelineProgress, useAiStatus, useCandidateCounts, useEmbeddingCount,
  useReviewFolders, type AiComponent, type AiPipelineProgress, type AiStatus, type DownloadProgress, type ExpertId,
} from '../../libs/aiApi';
import { rootLabel } from '../../libs/roots';
import { useContentRoots } from '../../libs/useContentRoots';
import { useAppStore } from '../../stores/appStore';
import { searchOverlayStore } from '../../stores/searchOverlayStore';
import { userStore } from '../../stores/userStore';
import { updatePreferences } from '../../libs/useUpdateUser';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { FButton, SegmentedControl, Spinner, Tooltip } from '../../ui/controls';
import { FSlider } from '../../ui/FSlider';
import { Icon } from '../../ui/icons';
import { FSwitch } from '../../ui/FSwitch';
import { toast } from '../../ui/toast';
import { openFolderPicker } from '../../shared/pickers/FolderPicker';
import { meaningInstalled } from '../search';
import {
  COMPONENT_TEXT, EXPERT_LABELS, enabledExperts, etaText, isUnder, keys, mb, readRunSettings, recommendedToInstall, reviewFolderLabel, runParams, STATE_LABELS,
  TIER_LABELS, visibleComponents, type RunTarget, type ScopeFolder,
  downloadFailureText,
} from './model';
import { openReviewScreen, ReviewScreenHost } from './ReviewScreen';
import { TagRulesEditor } from './TagRulesEditor';
import './autotagger.css';
import { formatCount } from '../../libs/format';

type TabId = 'setup' | 'configure' | 'pipeline' | 'review';
const TABS: Array<{ id: TabId; label: string }> = [
  { id: 'setup', label: 'Setup' }, { id: 'configure', label: 'Configure' }, { id: 'pipeline', label: 'Pipeline' }, { id: 'review', label: 'Review' },
];
const INTRO = 'Tag, describe, and index your library with local models. Nothing leaves your machine. Generated metadata lives alongside (never inside) your own tags and notes, and you approve everything in review.';
const errorText = (e: unknown): string => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));
const n = (v: number): string => formatCount(v);

function useSetting<T>(key: string): [T | undefined, (v: T) => void] {
  const value = useAppStore((s) => s.data[key]) as T | undefined;
  const setData = useAppStore((s) => s.setData);
  return [value, (v: T) => setData(key, v)];
}

export function AiPage() {
  const workspace = workspaceStore((s) => s.workspace);
  const setData = useAppStore((s) => s.setData);
  useEffect(() => setData(keys.badgeSeen, true), [setData]);
  if (!workspace) return <div className="ai-page"><p className="ai-muted">Open a workspace to use the Auto Tagger.</p></div>;
  return <AiPageBody target={{ workspaceId: workspace.id, workspaceRoot: workspace.rootPath, dataDir: dataRootOf(workspace) }} />;
}

function AiPageBody({ target }: { target: RunTarget }) {
  const ws = target.workspaceId;
  const status = useAiStatus();
  const [stored, setTab] = useSetting<TabId>(keys.activeTab(ws));
  const experts = useMemo(() => (status.data ? enabledExperts(status.data) : []), [status.data]);
  const counts = useCandidateCounts(experts.length > 0 ? { ...target, experts, threshold: 0.5, refreshOutdated: false, retagTagged: false } : null);
  usePassEndNotice(ws);
  if (status.isLoading) return <div className="ai-page"><Spinner label="Loading tagger status" /></div>;
  if (status.error || !status.data) return <div className="ai-page"><p role="alert">Failed to load tagger status: {errorText(status.error)}</p></div>;
  const s = status.data;
  const pipelineOk = s.runtimeInstalled && experts.length > 0;
  const reviewOk = (counts.data?.pendingReview ?? 0) > 0;
  const enabled: Record<TabId, boolean> = { setup: true, configure: true, pipeline: pipelineOk, review: reviewOk };
  const active: TabId = stored && enabled[stored] ? stored : 'setup';
  const hints: Partial<Record<TabId, string>> = {
    pipeline: 'Download the tagging engine and at least one model in Setup first.',
    review: 'Run a tagging pass in Pipeline to get suggestions to review.',
  };
  return (
    <div className="ai-page" data-testid="ai-page">
      <header className="ai-header">
        <h1>Auto Tagger</h1>
        <p className="ai-muted" title={INTRO}>{INTRO}</p>
      </header>
      <div className="ai-tabs" role="tablist" aria-label="Auto Tagger">
        {TABS.map((t) => (
          // Disabled tabs stay focusable so their reason can be read.
          <button key={t.id} type="button" role="tab" id={`ai-tab-${t.id}`} aria-selected={active === t.id} aria-controls="ai-tabpanel"
            aria-disabled={!enabled[t.id] || undefined} title={enabled[t.id] ? undefined : hints[t.id]}
            className={`ai-tab${active === t.id ? ' is-active' : ''}`} onClick={() => { if (enabled[t.id]) setTab(t.id); }}>
            {t.label}
          </button>
        ))}
      </div>
      <div className="ai-scroll">
        <div className="ai-content" role="tabpanel" id="ai-tabpanel" aria-labelledby={`ai-tab-${active}`}>
          {active === 'setup' && <SetupTab status={s} />}
          {active === 'configure' && <TagRulesEditor />}
          {active === 'pipeline' && <PipelineTab status={s} target={target} experts={experts} />}
          {active === 'review' && <ReviewSummary target={target} fallbackPending={counts.data?.pendingReview ?? 0} />}
        </div>
      </div>
      <ReviewScreenHost />
    </div>
  );
}

/** When a pass goes from active to inactive: refresh, and say how it ended. */
function usePassEndNotice(ws: string) {
  const progress = useAiPipelineProgress();
  const qc = useQueryClient();
  const was = useRef<boolean | null>(null);
  useEffect(() => {
    const p = progress.data;
    if (!p) return;
    const now = isActiveState(p.state);
    if (was.current === true && !now) {
      refreshAfterAi(qc, ws);
      if (p.state === 'done') toast.success(`Tagging finished: ${n(p.processed)} images, ${n(p.containersProcessed)} summaries`, 7000);
      else if (p.state === 'error' && p.error) toast.errorPersistent(p.error, 'ai-pass-error');
    }
    was.current = now;
  }, [progress.data, qc, ws]);
}

// ---- Setup

function SetupTab({ status }: { status: AiStatus }) {
  const downloads = useAiDownloads();
  const qc = useQueryClient();
  const [dismissed, setDismissed] = useSetting<boolean>(keys.bannerDismissed);
  const byId = useMemo(() => new Map((downloads.data ?? []).map((d) => [d.componentId, d])), [downloads.data]);
  const doneKey = (downloads.data ?? []).filter((d) => d.phase === 'done').map((d) => d.componentId).sort().join(',');
  useEffect(() => {
    if (doneKey) void qc.invalidateQueries({ queryKey: aiQueryKeys.status });
  }, [doneKey, qc]);
  const toInstall = recommendedToInstall(status, downloads.data ?? []);
  const installRecommended = async () => {
    for (const c of toInstall) {
      try {
        await aiApi.downloadComponent(c.id);
      } catch (e) {
        toast.error(errorText(e));
        break;
      }
    }
    void qc.invalidateQueries({ queryKey: aiQueryKeys.downloads });
  };
  const gb = Math.round(status.device.totalRamMb / 1024);
  return (
    <div className="ai-stack">
      {dismissed !== true && (
        <section className="ai-card ai-banner" aria-label="New models available">
          <h2><Icon name="sparkles" size={16} /> New models available</h2>
          <p>The models behind general tags, art tags, and search by meaning all got a big quality upgrade. The old art model also produced unnecessary tags like "1girl" and "no-humans", which are now filtered out automatically.</p>
          <p>Browse every tag the models can produce in the Configure tab, where you can block the ones you do not want or map them to names that fit your library. Run a fresh tagging pass from the Pipeline tab to re-tag and re-index with the new models. This is the last model update planned for a while, so now is a good time to refresh.</p>
          <div><FButton size="sm" text="Got it" onClick={() => setDismissed(true)} /></div>
        </section>
      )}
      <ol className="ai-card ai-steps">
        <li><strong>Install the models below</strong><span>Pick the set sized for your machine. Everything downloads once and runs fully offline, so nothing ever leaves your computer.</span></li>
        <li><strong>Run a tagging pass</strong><span>Open the Pipeline tab and start tagging. It works in the background while you keep using lumora.</span></li>
        <li><strong>Review the suggestions</strong><span>Approve the tags and descriptions you like in the Review tab. Suggestions stay in their own fields, never merged into your own tags and notes.</span></li>
      </ol>
      <section className="ai-section" aria-labelledby="ai-models">
        <div className="ai-section-head">
          <div>
            <h2 id="ai-models">Models</h2>
            <p className="ai-muted">Your machine ({status.device.cpuCores} cores, {gb} GB RAM) is suited for the {TIER_LABELS[status.device.suggestedTier]} set. Everything runs offline.</p>
          </div>
          {toInstall.length > 0 && <FButton size="sm" variant="primary" text={`Install recommended (${toInstall.length})`} onClick={() => { void installRecommended(); }} />}
        </div>
        {downloads.isLoading ? <Spinner label="Loading downloads" /> : (
          <div className="ai-models">
            {visibleComponents(status).map((c) => <ModelCard key={c.id} component={c} download={byId.get(c.id)} />)}
          </div>
        )}
      </section>
    </div>
  );
}

function ModelCard({ component: c, download: d }: { component: AiComponent; download: DownloadProgress | undefined }) {
  const qc = useQueryClient();
  const active = isActiveState(useAiPipelineProgress().data?.state);
  const text = COMPONENT_TEXT[c.id] ?? { blurb: c.description, model: c.name };
  const installed = c.installed || d?.phase === 'done';
  const downloading = d?.phase === 'downloading';
  const refreshDownloads = () => void qc.invalidateQueries({ queryKey: aiQueryKeys.downloads });
  const act = (call: () => Promise<unknown>, after?: () => void) => call().then(after, (e: unknown) => toast.error(errorText(e)));
  const pct = d && d.totalBytes > 0 ? Math.min(100, (d.receivedBytes / d.totalBytes) * 100) : 0;
  return (
    <article className="ai-card ai-model" aria-label={c.name} data-testid={`ai-model-${c.id}`}>
      <div className="ai-model-head">
        <span className={`ai-dot${installed ? ' is-on' : ''}`} aria-hidden />
        <span className="ai-model-state">{installed ? 'Installed' : 'Not installed'}</span>
        <h3>{c.name}</h3>
        <Tooltip content={`Model: ${text.model}`}><span className="ai-info" role="img" tabIndex={0} aria-label={`Model: ${text.model}`}><Icon name="info" size={14} /></span></Tooltip>
      </div>
      <p className="ai-muted">{text.blurb}</p>
      <p className="ai-size">~{c.approxSizeMb} MB</p>
      <div className="ai-model-actions">
        {downloading ? (
          <>
            <div className="ai-bar" role="progressbar" aria-label={`Downloading ${c.name}`} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(pct)}>
              <span style={{ width: `${pct}%` }} />
            </div>
            <span className="ai-size">{mb(d.receivedBytes)}{d.totalBytes > 0 ? ` / ${mb(d.totalBytes)}` : ''}</span>
            <FButton size="sm" variant="outline" text="Cancel" aria-label={`Cancel ${c.name}`} onClick={() => { void act(() => aiApi.cancelDownload(c.id), refreshDownloads); }} />
          </>
        ) : installed ? (
          c.id !== 'runtime' && (
            <FButton size="sm" variant="outline" text="Remove" aria-label={`Remove ${c.name}`} disabled={active} onClick={() => {
              void act(() => aiApi.deleteComponent(c.id), () => {
                void qc.invalidateQueries({ queryKey: aiQueryKeys.status });
                refreshDownloads();
                toast.success(`Removed ${c.name}`);
              });
            }} />
          )
        ) : (
          <>
            {d?.phase === 'error' && <span className="ai-error" title={d.error ?? ''}>{downloadFailureText(d.error)}</span>}
            <FButton size="sm" text="Download" aria-label={`Download ${c.name}`} onClick={() => { void act(() => aiApi.downloadComponent(c.id), refreshDownloads); }} />
          </>
        )}
      </div>
    </article>
  );
}

// ---- Pipeline

function PipelineTab({ status, target, experts }: { status: AiStatus; target: RunTarget; experts: ExpertId[] }) {
  const meaning = meaningInstalled(status);
  const count = useEmbeddingCount(target.workspaceId, meaning);
  const indexed = count.data ?? 0;
  return (
    <div className="ai-stack">
      <section className="ai-section" aria-labelledby="ai-run">
        <h2 id="ai-run">Run a pass</h2>
        {status.runtimeInstalled && experts.length > 0 ? <RunPanel target={target} experts={experts} />
          : <p className="ai-muted">Install the tagging engine and at least one model in the Setup tab to start tagging.</p>}
      </section>
      <section className="ai-section" aria-labelledby="ai-meaning">
        <h2 id="ai-meaning">Search by meaning</h2>
        <p className="ai-muted">Find references by describing them, like “lonely house in fog” or “warm sunset palette”, instead of matching keywords. Built from the index this pass creates.</p>
        {!meaning ? <p>Install the General tags + search index model in Setup to enable search by meaning.</p>
          : indexed > 0 ? (
            <div className="ai-row">
              <span data-testid="ai-embedding-count">{n(indexed)} {indexed === 1 ? 'image' : 'images'} searchable by meaning.</span>
              <FButton size="sm" variant="primary" text="Search by meaning" onClick={() => searchOverlayStore.getState().openWithMeaning()} />
            </div>
          ) : <p>No images are indexed yet. Run a tagging pass above to make your library searchable by meaning.</p>}
      </section>
    </div>
  );
}

function RunPanel({ target, experts }: { target: RunTarget; experts: ExpertId[] }) {
  const ws = target.workspaceId;
  const data = useAppStore((s) => s.data);
  const setData = useAppStore((s) => s.setData);
  const qc = useQueryClient();
  const settings = readRunSettings(data, ws);
  const params = runParams(target, settings, experts);
  const counts = useCandidateCounts(params);
  const progress = useAiPipelineProgress();
  if (progress.data && isActiveState(progress.data.state)) return <PipelineProgressPanel progress={progress.data} />;
  const folderMode = settings.scopeMode === 'folders';
  const c = counts.data;
  const nothing = c !== undefined && c.untaggedImages === 0 && c.staleContainers === 0;
  const canStart = params !== null && !(folderMode && settings.scopeFolders.length === 0) && !nothing;
  const choose = () => openFolderPicker({
    title: 'Folders to tag', multiSelect: true, recursive: true,
    initialSelectedIds: settings.scopeFolders.map((f) => f.id), initialExcludedIds: settings.scopeExcluded.map((f) => f.id),
    onSelectMany: ({ included, excluded }) => {
      setData(keys.scopeFolders(ws), included);
      setData(keys.scopeExcluded(ws), excluded);
    },
  });
  const remove = (f: ScopeFolder) => {
    const rest = settings.scopeFolders.filter((x) => x.id !== f.id);
    setData(keys.scopeFolders(ws), rest);
    setData(keys.scopeExcluded(ws), settings.scopeExcluded.filter((e) => rest.some((r) => isUnder(e, r, ws))));
  };
  const start = async () => {
    if (!params) return;
    try {
      await aiApi.startPipeline(params);
    } catch (e) {
      toast.error(errorText(e));
    }
    void qc.invalidateQueries({ queryKey: aiQueryKeys.pipeline });
  };
  const toggleExpert = (e: ExpertId, on: boolean) => {
    const off = new Set(settings.disabledExperts);
    if (on) off.delete(e); else off.add(e);
    setData(keys.disabledExperts(ws), [...off]);
  };
  const failed = progress.data?.state === 'error' ? progress.data : null;
  return (
    <div className="ai-card ai-stack">
      {failed && <FailedRun progress={failed} />}
      <SegmentedControl ariaLabel="Scope" value={settings.scopeMode} onValueChange={(v) => setData(keys.scopeMode(ws), v)}
        options={[{ value: 'all', label: 'Everything' }, { value: 'folders', label: 'Selected folders' }]} />
      {folderMode && (
        <div className="ai-stack-sm">
          <div className="ai-row"><strong>Folders</strong><FButton size="sm" variant="outline" text="Choose folders" onClick={choose} /></div>
          {settings.scopeFolders.length === 0 ? <p className="ai-muted">No folders chosen yet. Pick folders to tag just those and their subfolders.</p> : (
            <ul className="ai-chips" aria-label="Chosen folders">
              {settings.scopeFolders.map((f) => {
                const ex = settings.scopeExcluded.filter((e) => isUnder(e, f, ws)).length;
                return (
                  <li key={f.id} className="ai-chip">
                    <span>{f.name}</span>
                    <span className="ai-muted">{ex > 0 ? `${ex} excluded` : f.hasChildren ? '+ subfolders' : ''}</span>
                    <button type="button" className="ai-chip-x" aria-label={`Remove ${f.name}`} onClick={() => remove(f)}>×</button>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      )}
      {c && (!folderMode || settings.scopeFolders.length > 0) && (
        <p data-testid="ai-counts">{n(c.untaggedImages)} images to tag · {n(c.staleContainers)} folder/canvas summaries to refresh</p>
      )}
      <div className="ai-stack-sm">
        {experts.map((e) => (
          <label key={e} className="ai-switch-row">
            <FSwitch checked={!settings.disabledExperts.includes(e)} onCheckedChange={(on) => toggleExpert(e, on)} ariaLabel={EXPERT_LABELS[e]} />
            <span>{EXPERT_LABELS[e]}</span>
          </label>
        ))}
      </div>
      <div className="ai-stack-sm">
        <div className="ai-row"><span>Auto-select tags above</span><strong>{Math.round(settings.threshold * 100)}%</strong></div>
        <FSlider value={settings.threshold} min={0.2} max={0.9} step={0.05} ariaLabel="Tag confidence threshold"
          onValueChange={(v) => setData(keys.threshold(ws), Math.round(v * 100) / 100)} />
        <p className="ai-muted">Tags above this confidence are selected (and searchable) by default; everything else stays as a suggestion you can pick in review.</p>
      </div>
      <label className="ai-switch-row">
        <FSwitch checked={settings.retagTagged} onCheckedChange={(v) => setData(keys.retagTagged(ws), v)} ariaLabel="Re-tag already tagged" />
        <span><strong>Re-tag already tagged</strong><br /><span className="ai-muted">Re-run tagging on every image in scope and overwrite the tags generated before. Otherwise only untagged items are processed.</span></span>
      </label>
      <label className={`ai-switch-row${settings.retagTagged ? ' is-dim' : ''}`}>
        <FSwitch checked={settings.refreshOutdated} disabled={settings.retagTagged} onCheckedChange={(v) => setData(keys.refreshOutdated(ws), v)} ariaLabel="Refresh outdated" />
        <span><strong>Refresh outdated</strong><br /><span className="ai-muted">Also re-process items missing newly-enabled models and stale folder summaries.</span></span>
      </label>
      <div className="ai-stack-sm">
        <div><FButton variant="primary" text="Start tagging" disabled={!canStart} onClick={() => { void start(); }} /></div>
        <p className="ai-muted">Runs in the background. Interrupt any time; everything tagged so far is saved and ready for review.</p>
      </div>
    </div>
  );
}

export function PipelineProgressPanel({ progress: p }: { progress: AiPipelineProgress }) {
  const [stopping, setStopping] = useState(false);
  const qc = useQueryClient();
  const containers = p.state === 'containers';
  const done = containers ? p.containersProcessed : p.processed;
  const total = containers ? p.containersTotal : p.total;
  const pct = p.total > 0 ? Math.min(100, (p.processed / p.total) * 100) : 0;
  const stop = () => {
    setStopping(true);
    aiApi.cancelPipeline().catch((e: unknown) => toast.error(errorText(e))).finally(() => void qc.invalidateQueries({ queryKey: aiQueryKeys.pipeline }));
  };
  return (
    <div className="ai-card ai-stack-sm" data-testid="ai-progress">
      <div className="ai-row">
        <strong data-testid="ai-progress-state">{stopping ? 'Stopping...' : STATE_LABELS[p.state] ?? p.state}</strong>
        <span>{n(done)} / {n(total)} {etaText(p.etaSeconds)}</span>
      </div>
      <div className="ai-bar" role="progressbar" aria-label="Tagging progress" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(pct)}><span style={{ width: `${pct}%` }} /></div>
      <div className="ai-row ai-muted">
        <span className="ai-cut">{p.currentName ?? ''}</span>
        <span>{n(p.tagsGenerated)} tags{p.failed > 0 ? ` · ${n(p.failed)} skipped` : ''}</span>
      </div>
      <div>
        <FButton size="sm" variant="danger" disabled={stopping} onClick={stop}>{stopping ? <><Spinner size="sm" label="Stopping" /> Stopping...</> : 'Stop'}</FButton>
      </div>
    </div>
  );
}

/** The last pass failed: why, and how far it got (what it tagged is kept for review). */
function FailedRun({ progress: p }: { progress: AiPipelineProgress }) {
  return (
    <div className="ai-failed" role="status" data-testid="ai-failed-run">
      <strong>The last pass stopped with an error</strong>
      {p.error && <span className="ai-error">{p.error}</span>}
      <span className="ai-muted">{n(p.processed)} / {n(p.total)} images · {n(p.tagsGenerated)} tags{p.failed > 0 ? ` · ${n(p.failed)} skipped` : ''}. What was tagged is saved and ready for review.</span>
    </div>
  );
}

// ---- Review

const folderKey = (rootId: string, path: string): string => `${rootId}\u0000${path}`;

function ReviewSummary({ target, fallbackPending }: { target: RunTarget; fallbackPending: number }) {
  const ws = target.workspaceId;
  const data = useAppStore((s) => s.data);
  const setData = useAppStore((s) => s.setData);
  const qc = useQueryClient();
  const threshold = readRunSettings(data, ws).threshold;
  const folders = useReviewFolders(ws).data ?? [];
  const roots = useContentRoots();
  const rootLabels = useMemo(() => roots.map((r) => ({ id: r.id, label: rootLabel(r, roots) })), [roots]);
  const stored = Array.isArray(data[keys.reviewFolders(ws)]) ? (data[keys.reviewFolders(ws)] as string[]) : [];
  const picked = folders.filter((f) => stored.includes(folderKey(f.rootId, f.path)));
  const scopes = picked.map((f) => ({ rootId: f.rootId, path: f.path }));
  const pending = picked.length > 0 ? picked.reduce((a, f) => a + f.count, 0) : fallbackPending;
  const includeInferred = userStore((u) => u.user?.preferences?.searchIncludeInferred) !== false;
  const acceptAll = async () => {
    try {
      const count = await aiApi.acceptAllPending(ws, threshold, scopes);
      toast.success(`Accepted ${n(count)} items`);
      refreshAfterAi(qc, ws);
    } catch (e) {
      toast.error(errorText(e));
    }
  };
  const toggle = (key: string) => setData(keys.reviewFolders(ws), stored.includes(key) ? stored.filter((k) => k !== key) : [...stored, key]);
  return (
    <div className="ai-stack">
      <section className="ai-card ai-stack-sm">
        <p data-testid="ai-pending">{n(pending)} items awaiting review{picked.length > 0 ? ' in the picked folders' : ''}. Suggestions above your threshold are already searchable. Accepting keeps them in their own fields, never merged into your own tags and notes.</p>
        <div className="ai-row-start">
          <FButton variant="outline" text="Accept all" disabled={pending === 0} onClick={() => { void acceptAll(); }} />
          <FButton variant="primary" text="Review" disabled={pending === 0} onClick={() => openReviewScreen({ workspaceId: ws, dataDir: target.dataDir, threshold, pending, scopes })} />
        </div>
      </section>
      {folders.length > 1 && (
        <section className="ai-section" aria-labelledby="ai-review-folders">
          <div className="ai-row"><h2 id="ai-review-folders">Review folders</h2>{picked.length > 0 && <FButton size="sm" variant="ghost" text="Clear" onClick={() => setData(keys.reviewFolders(ws), [])} />}</div>
          <ul className="ai-chips">
            {folders.map((f) => {
              const key = folderKey(f.rootId, f.path);
              const { label, hint } = reviewFolderLabel(f.rootId, f.path, rootLabels);
              return (
                <li key={key}>
                  <button type="button" className={`ai-chip ai-chip-button${stored.includes(key) ? ' is-on' : ''}`} aria-pressed={stored.includes(key)}
                    title={`${hint} · ${n(f.count)} awaiting review`} onClick={() => toggle(key)}>
                    {label} · {n(f.count)}
                  </button>
                </li>
              );
            })}
          </ul>
          <p className="ai-muted">{picked.length > 0 ? `Reviewing ${picked.length} ${picked.length === 1 ? 'folder' : 'folders'}. Clear to review everything.` : 'Pick folders to review just those. Leave empty to review everything.'}</p>
        </section>
      )}
      <label className="ai-switch-row">
        <FSwitch checked={includeInferred} onCheckedChange={(v) => { updatePreferences({ searchIncludeInferred: v }).catch((e: unknown) => toast.error(errorText(e))); }} ariaLabel="Include suggestions in search" />
        <span><strong>Include suggestions in search</strong><br /><span className="ai-muted">Match suggested tags and recognized text in full-text search. Turn off to search only your own metadata.</span></span>
      </label>
    </div>
  );
}
