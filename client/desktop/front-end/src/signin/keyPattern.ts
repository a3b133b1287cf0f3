const accessKey = /^[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{32,}$/;

// The whole input, untrimmed: blanks make it invalid.
export const isAccessKey = (text: string): boolean => accessKey.test(text);
