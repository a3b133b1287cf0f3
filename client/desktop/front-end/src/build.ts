// Values fixed when the page is built.
export const productVersion: string = __QEL_VERSION__;

const placeholderSessionUrl = "wss://assistant.invalid/ws/session";
export const sessionUrl: string = __QEL_SESSION_URL__ || placeholderSessionUrl;

const placeholderPricingHost = "https://qel.invalid";
export const pricingUrl: string = (__QEL_PRICING_URL__ || placeholderPricingHost) + "/pricing";
