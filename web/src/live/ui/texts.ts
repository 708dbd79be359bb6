// Texts shared by the live screens.
import { translatable } from '../../core/i18n';

export const WATCH_PAGE_TIP = translatable('Viewers watch and chat on a Quorvel page that you can share with anyone or put on your website.');
