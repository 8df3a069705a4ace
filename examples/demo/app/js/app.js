// Counts clicks and shows where the page came from.
(function () {
  var count = 0;
  var button = document.getElementById("counter");
  button.addEventListener("click", function () {
    count += 1;
    button.textContent = "Clicked " + count + (count === 1 ? " time" : " times");
  });
  document.getElementById("served-from").textContent = "Served from " + location.origin + location.pathname;
})();
