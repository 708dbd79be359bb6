// What the "Use another device" dialog says about the joined devices.
import { translatable, translate } from '../core/i18n';
import type { Kind, Role, SessionPeer } from './protocol';

const kinds: Record<Kind, string> = {
  phone: translatable('phone'),
  tablet: translatable('tablet'),
  computer: translatable('computer'),
};
export const kindLabel = (kind: Kind): string => translate(kinds[kind]);

export const roleLabel = (role: Role): string =>
  role === 'remote' ? translate('Remote') : role === 'prompter' ? translate('Prompter') : translate('Camera');

const capitalised = (text: string) => text.charAt(0).toLocaleUpperCase() + text.slice(1);

export function deviceRow(peer: SessionPeer, takesCameras: boolean, link: { state: string; relayed?: boolean; sound?: boolean } | null): string {
  const kind = kindLabel(peer.kind);
  if (peer.choosing) return translate('{kind} · choosing a role…', [capitalised(kind)]);
  let row = `${roleLabel(peer.role)} · ${kind}`;
  if (peer.role !== 'camera') return row;
  let status: string;
  if (!takesCameras) status = translate("this device can't receive its video");
  else if (!link) status = translate('connecting…');
  else if (link.relayed)
    status =
      link.state === 'connected'
        ? translate("connected through Quorvel's cloud")
        : link.state === 'failed'
          ? translate("its video through Quorvel's cloud can't play here. Try both devices on the same Wi-Fi")
          : translate("connecting through Quorvel's cloud…");
  else
    status =
      link.state === 'connected'
        ? translate('connected')
        : link.state === 'failed'
          ? translate("can't connect from these networks. Try both devices on the same Wi-Fi")
          : translate('connecting…');
  if (link?.state === 'connected' && link.sound) status = translate('{status}, with sound', [status]);
  row += ` · ${status}`;
  return row;
}

export function joinedSummary(peers: readonly SessionPeer[]): string {
  if (peers.length === 0) return translate('No one has joined yet.');
  const items = peers.map((p) =>
    p.choosing ? translate('a {kind}, choosing a role', [kindLabel(p.kind)]) : `${roleLabel(p.role)} (${kindLabel(p.kind)})`,
  );
  return translate('Joined: {list}.', [items.join(', ')]);
}

export const roleIcon = (peer: SessionPeer): string =>
  peer.choosing ? 'hourglass-split' : peer.role === 'remote' ? 'phone' : peer.role === 'prompter' ? 'file-text' : 'camera-video';
