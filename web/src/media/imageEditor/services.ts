// The image editor's pieces as other areas and page tests reach them.
export { History } from './history';
export { addLayer, copySelected, deleteSelected, fillAt, flatten, isChanged, mergeDown, newDocument, pasteLayer, pickColour, removeLayer, retouchStroke, selectionMask, setLayer, stroke } from './drawing';
export { createDrawing, encodePicture, openPicture, replacePicture, savePictureAs } from './pictureFile';
export { defaultDrawSettings } from './drawSettings';
export { noEdits, renderPicture, isEdited } from './render';
export { fillArea } from './fill';
export { rectShape, selectAll } from './selection';
