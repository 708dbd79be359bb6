// Where the user's preferences are kept in local storage; read before the settings store loads.
export const settingsKey = 'app.settings';
