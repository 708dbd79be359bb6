// The timeline's toolbar tab, remembered across scenes.
export const tools = $state<{ tab: 'edit' | 'add' | 'more' }>({ tab: 'edit' });
