// Addresses of the game's community pages, opened in the system browser.
// Page settings: the product's own addresses replace these placeholders.
export const communityInviteUrl = 'https://community.brimvale.invalid/invite';
export const socialProfileUrl = 'https://social.brimvale.invalid/brimvale';
