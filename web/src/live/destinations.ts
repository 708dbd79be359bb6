// Live destinations: the preset table, the RTMP address built from server and key, and the
// checks a destination must pass before anything is sent to it. The presets' texts are
// English keys, translated where they are shown.
import { translatable, translate } from '../core/i18n';

export type PresetId = 'youtube' | 'facebook' | 'twitch' | 'instagram' | 'tiktok' | 'vimeo' | 'boxcast' | 'custom';

export interface StreamDestination {
  id: string;
  preset: PresetId;
  name: string;
  server: string;
  key: string;
  checked: string[];
}

export interface ChecklistItem {
  id: string;
  text: string;
  links?: { label: string; url: string }[];
}

export interface StreamPreset {
  id: PresetId;
  name: string;
  icon: string;
  server: string | null;
  keyHelp: string;
  serverHelp: string | null;
  checklist: ChecklistItem[];
  notes: string[];
  liveCaptions: boolean;
  /** How to add captions to the replay; null when the platform can't, absent when unknown. */
  replayCaptions?: string | null;
  schedule: ChecklistItem[];
  cantSchedule: string | null;
}

const MUSIC: ChecklistItem = {
  id: 'music',
  text: translatable("Streaming worship music? You need a streaming license (such as CCLI's), and the platform may still mute or block songs it recognizes."),
  links: [{ label: 'CCLI', url: 'https://ccli.com/' }],
};

const item = (id: string, text: string): ChecklistItem => ({ id, text });
const newKeyNote = translatable('The stream key changes every time. Paste the new one before each stream.');

function preset(p: Partial<StreamPreset> & Pick<StreamPreset, 'id' | 'name' | 'icon' | 'keyHelp' | 'checklist'>): StreamPreset {
  return { server: null, serverHelp: null, notes: [], liveCaptions: false, schedule: [], cantSchedule: null, ...p, checklist: [...p.checklist, MUSIC] };
}

/** The presets, main ones ("youtube", "facebook") first. */
export const streamPresets: readonly StreamPreset[] = [
  preset({
    id: 'youtube', name: 'YouTube', icon: 'youtube', server: 'rtmps://a.rtmps.youtube.com/live2',
    keyHelp: translatable('YouTube Studio › Dashboard › Go live › Stream › Stream key.'),
    checklist: [
      item('verified', translatable('Verify your YouTube channel. Live streaming is turned on about a day after that.')),
      item('studio', translatable('Open YouTube Studio and choose Create › Go live › Stream.')),
      item('key', translatable('Copy the stream key and paste it below.')),
      item('start', translatable('The stream goes live when Quorvel starts sending, unless Auto-start is off in the stream settings.')),
      item('stop', translatable('If the stream\'s settings show Enable Auto-stop (under Additional settings), turn it on so the stream ends when Quorvel stops. Otherwise, press End stream in Studio afterwards. Until you do, YouTube keeps the stream live.')),
      item('captions', translatable('To show a video\'s captions live, open the stream\'s settings in YouTube Studio, turn on Closed captions, and choose Embedded 608/708.')),
    ],
    notes: [translatable('Viewers see the stream a few seconds behind.')],
    liveCaptions: true,
    replayCaptions: translatable('In YouTube Studio, open Subtitles, pick the stream and choose Add › Upload file.'),
    schedule: [
      item('schedule-event', translatable('In YouTube Studio, schedule a stream for the same time and use its stream key.')),
      item('schedule-autostart', translatable('Turn on Auto-start, so the stream goes live when the video starts.')),
      item('schedule-autostop', translatable('Turn on Auto-stop, so the stream ends with the video.')),
    ],
  }),
  preset({
    id: 'facebook', name: 'Facebook', icon: 'facebook', server: 'rtmps://live-api-s.facebook.com:443/rtmp/',
    keyHelp: translatable('Live Producer › Streaming software › Stream key.'),
    checklist: [
      item('eligible', translatable('Your Page or profile must be allowed to go live (at least 60 days old, with no restrictions).')),
      item('producer', translatable('Open Live Producer and choose Streaming software.')),
      item('persistent', translatable('Turn on Use a persistent stream key, so the key stays the same for every broadcast. Then copy the stream key and paste it below.')),
      item('start', translatable('Press Go live in Live Producer once the preview shows the stream.')),
    ],
    liveCaptions: true,
    replayCaptions: translatable('Open the video on your Page, choose Edit video › Captions and upload the captions as an .srt file.'),
    schedule: [
      item('schedule-persistent', translatable('Use the persistent stream key.')),
      item('schedule-event', translatable('In Live Producer, schedule the event for the same time.')),
    ],
  }),
  preset({
    id: 'twitch', name: 'Twitch', icon: 'twitch', server: 'rtmps://ingest.global-contribute.live-video.net/app',
    keyHelp: translatable('Creator Dashboard › Settings › Stream › Primary Stream key.'),
    checklist: [
      item('key', translatable('Copy the Primary Stream key and paste it below.')),
      item('info', translatable('Set the stream title and category in Stream Manager.')),
      item('start', translatable('The stream goes live on your channel as soon as Quorvel starts sending.')),
    ],
    notes: [translatable('Keep the stream key private. Anyone with it can stream to your channel.')],
    replayCaptions: null,
    schedule: [item('schedule-info', translatable('Set the title and category before the video starts.'))],
  }),
  preset({
    id: 'instagram', name: 'Instagram', icon: 'instagram',
    keyHelp: translatable("Shown under the Stream URL. It's new every time you go live."),
    serverHelp: translatable('Instagram on a computer › Create › Live video › Stream URL.'),
    checklist: [
      item('pro', translatable('Use a professional (creator or business) account.')),
      item('producer', translatable('On a computer, open Instagram and choose Create › Live video.')),
      item('tall', translatable("Instagram shows live video tall (9:16). If you're streaming the screen and camera, pick a tall live layout.")),
      item('start', translatable('Press Go live in Instagram once the preview shows the stream.')),
    ],
    notes: [newKeyNote],
    replayCaptions: null,
    cantSchedule: translatable("The stream key is new each time you go live, so a scheduled video can't go there."),
  }),
  preset({
    id: 'tiktok', name: 'TikTok', icon: 'tiktok',
    keyHelp: translatable("Shown beside the Server URL. It's new every time you go live."),
    serverHelp: translatable('TikTok LIVE Center › Stream key › Server URL.'),
    checklist: [
      item('eligible', translatable('Your account must be allowed to go LIVE with a stream key.')),
      item('key', translatable('Open TikTok LIVE Center and copy the Server URL and Stream key.')),
      item('tall', translatable("TikTok shows live video tall (9:16). If you're streaming the screen and camera, pick a tall live layout.")),
      item('start', translatable('Press Go LIVE in TikTok once the preview shows the stream.')),
    ],
    notes: [newKeyNote],
    replayCaptions: null,
    cantSchedule: translatable("The stream key is new each time you go live, so a scheduled video can't go there."),
  }),
  preset({
    id: 'vimeo', name: 'Vimeo', icon: 'vimeo',
    keyHelp: translatable('Shown beside the RTMPS URL.'),
    serverHelp: translatable('Manage production › Stream via RTMP › Connect (RTMPS) › RTMPS URL.'),
    checklist: [
      item('plan', translatable('Live streaming needs a Vimeo plan that includes it.')),
      item('event', translatable('Create an event and open Manage production › Stream via RTMP.')),
      item('start', translatable('Press Go live on the event\'s page once the preview shows the stream.')),
    ],
    notes: [translatable('Vimeo events stop after 12 hours unless Extended Stream is on.')],
    replayCaptions: translatable('Open the recording under Content › Videos, then choose Distribution › Subtitles and click +.'),
    cantSchedule: translatable("Vimeo waits for someone to press Go live on the event's page, so a scheduled video can't go there."),
  }),
  preset({
    id: 'boxcast', name: 'BoxCast', icon: 'broadcast', server: 'rtmp://rtmp.boxcast.com/live',
    keyHelp: translatable('The last part of the RTMP URL BoxCast gives you.'),
    checklist: [
      item('source', translatable('In the BoxCast dashboard, add an RTMP source and copy its URL.')),
      item('schedule', translatable('Schedule a broadcast on that source for the time you stream.')),
    ],
    notes: [translatable("BoxCast's RTMP isn't encrypted.")],
    replayCaptions: translatable('In the BoxCast dashboard, open the broadcast\'s Captions tab and drop in the .vtt file. Captions show in BoxCast\'s own players, on plans that include them.'),
    schedule: [item('schedule-dashboard', translatable('Schedule the broadcast in the BoxCast dashboard for the same time.'))],
  }),
  preset({
    id: 'custom', name: 'Another service', icon: 'hdd-network',
    keyHelp: translatable('Leave empty if the key is already part of the URL.'),
    serverHelp: translatable('The RTMP or RTMPS server URL the service gives you (Restream, a church platform, your own server).'),
    checklist: [
      item('url', translatable('Copy the server URL and stream key from the service.')),
      item('multi', translatable('To reach several platforms on a slow connection, send one stream to a multistreaming service (such as Restream or OneStream), which passes it on to each platform.')),
    ],
    schedule: [item('schedule-start', translatable('Make sure the service accepts the stream at the time the video starts.'))],
  }),
];

export function presetOf(id: string): StreamPreset | undefined {
  return streamPresets.find((p) => p.id === id);
}

export function newDestination(p: StreamPreset, now = Date.now()): StreamDestination {
  let rand = '';
  for (let i = 0; i < 4; i++) rand += Math.floor(Math.random() * 36).toString(36);
  return { id: `${p.id}-${now.toString(36)}${rand}`, preset: p.id, name: p.name, server: p.server ?? '', key: '', checked: [] };
}

/** The watch page of the service; never stored among the destinations. */
export function cloudDestination(): StreamDestination {
  return { id: 'quorvel', preset: 'custom', name: 'Quorvel', server: '', key: '', checked: [] };
}

export function withoutCloud<T extends { id: string }>(destinations: readonly T[]): T[] {
  return destinations.filter((d) => d.id !== 'quorvel');
}

export function streamUrl(d: Pick<StreamDestination, 'server' | 'key'>): string {
  const server = d.server.trim();
  const key = d.key.trim();
  return key ? `${server.replace(/\/+$/, '')}/${key}` : server;
}

export function isRtmps(server: string): boolean {
  return /^rtmps:/i.test(server.trim());
}

// Only rtmp and rtmps reach FFmpeg: any other scheme (file:, a protocol list, a pipe) would
// change what the sender writes to.
const SERVER_START = /^rtmps?:\/\/[^/\s]/i;

export function destinationProblem(d: Pick<StreamDestination, 'preset' | 'server' | 'key'>): string | null {
  const server = d.server.trim();
  const key = d.key.trim();
  if (!server) return translate('Paste the server URL.');
  if (!SERVER_START.test(server)) return translate('The server URL should start with rtmp:// or rtmps://.');
  if (/\s/.test(server)) return translate('The server URL has a space in it.');
  if (!key && d.preset !== 'custom') return translate('Paste the stream key.');
  if (/\s/.test(key)) return translate('The stream key has a space in it.');
  return null;
}
