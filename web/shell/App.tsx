// Root component of the workbench.
export function App() {
  return (
    <main className="app" data-testid="app">
      <h1>Pliantora · 纸结构工作台</h1>
    </main>
  );
}
