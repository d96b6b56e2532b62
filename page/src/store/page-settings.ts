// Settings of the page itself, fixed for each deployment.

// The community chat's invite link, opened from the side bar.
export const communityUrl = 'https://discord.gg/dunmarrow'
