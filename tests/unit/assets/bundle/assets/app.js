export const answer = 42;
//# sourceMappingURL=app.js.map
